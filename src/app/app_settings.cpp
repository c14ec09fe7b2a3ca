/*
 * Reads the program's settings from a QSettings profile, repairs missing or invalid entries by
 * writing the values found back, and publishes the result. A missing address or netmask is found
 * from the host name and the system's IPv4 interfaces: a loopback host address is replaced by a
 * LAN one, and the netmask falls back to the address class. Name resolution is forced on while the
 * profile is read and then set to the profile's choice. CurrentAppSettings returns default
 * settings until LoadSettings has run.
 */
#include "app/app_settings.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <climits>
#include <cstring>

namespace kaldex {

namespace {

// A single function-local instance holds the settings last published by LoadSettings;
// CurrentAppSettings reads the same one.
AppSettings& Published() {
    static AppSettings settings;
    return settings;
}

// Restores the name-resolution switch on leaving a scope.
class ResolutionOn {
public:
    // The switch is saved before it is turned on, so the destructor puts back whatever was set,
    // even on an early return.
    ResolutionOn() : previous_(NameResolution()) { SetNameResolution(true); }
    ~ResolutionOn() { SetNameResolution(previous_); }
    ResolutionOn(const ResolutionOn&) = delete;
    ResolutionOn& operator=(const ResolutionOn&) = delete;

private:
    bool previous_;
};

// A hand-edited value with a comma reads back as a list; it is still one text.
std::string ReadText(QSettings& profile, const char* key) {
    const QVariant value = profile.value(QLatin1String(key));
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(u',').toStdString();
    return value.toString().toStdString();
}

// The text is trimmed before conversion, so " 1 " reads as 1, while "yes" or an empty value gives
// missing.
int ReadInteger(QSettings& profile, const char* key, int missing) {
    const QVariant value = profile.value(QLatin1String(key));
    if (!value.isValid()) return missing;
    bool ok = false;
    const int number = value.toString().trimmed().toInt(&ok);
    return ok ? number : missing;
}

void WriteText(QSettings& profile, const char* key, const std::string& text) {
    profile.setValue(QLatin1String(key), QString::fromStdString(text));
}

// The working directory, when it fits the 260 characters of the setting.
bool WorkingDirectory(std::string& directory) {
    // 261 bytes hold 260 characters and the NUL; getcwd fails on a longer path and false is
    // returned.
    char buffer[261];
    if (getcwd(buffer, sizeof buffer) == nullptr) return false;
    directory = buffer;
    return true;
}

Ipv4Value FromSockaddr(const sockaddr* address) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    return ntohl(in.sin_addr.s_addr);
}

}  // namespace

QString DefaultProfilePath() {
    // A non-empty KALDEX_PROFILE names the file directly; otherwise kaldex.ini in the user's
    // configuration directory is used.
    const QByteArray own = qgetenv("KALDEX_PROFILE");
    if (!own.isEmpty()) return QString::fromLocal8Bit(own);
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("kaldex.ini"));
}

std::vector<NetworkInterface> SystemNetworkInterfaces() {
    std::vector<NetworkInterface> result;
    ifaddrs* list = nullptr;
    // A failing getifaddrs yields an empty list. Entries without an IPv4 address are skipped, and
    // an interface with several IPv4 addresses gives one entry for each.
    if (getifaddrs(&list) != 0) return result;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        NetworkInterface entry;
        entry.name = it->ifa_name != nullptr ? it->ifa_name : "";
        entry.address = FromSockaddr(it->ifa_addr);
        entry.netmask = it->ifa_netmask != nullptr ? FromSockaddr(it->ifa_netmask) : 0;
        result.push_back(std::move(entry));
    }
    freeifaddrs(list);
    return result;
}

Ipv4Value ClassDefaultNetmask(Ipv4Value address) {
    if ((address & 0x80000000u) == 0) return 0xFF000000u;
    if ((address & 0xC0000000u) == 0x80000000u) return 0xFFFF0000u;
    return 0xFFFFFF00u;
}

Ipv4Value OwnHostAddress() {
    char name[256 + 1] = {};
    // One byte less than the buffer is offered so the name stays terminated even when cut; failure
    // or an empty name gives 0.
    if (gethostname(name, sizeof name - 1) != 0) return 0;
    if (name[0] == '\0') return 0;
    ResolutionOn resolving;
    return NameToAddress(name);
}

Ipv4Value DiscoverNetmask(Ipv4Value localAddress, const InterfaceSource& interfaces) {
    // An exact interface match wins over a network match. A zero address skips both, and every
    // fallback uses the class of the host's own address, not of localAddress.
    if (localAddress != 0) {
        const std::vector<NetworkInterface> list =
            interfaces ? interfaces() : SystemNetworkInterfaces();
        for (const NetworkInterface& entry : list)
            if (entry.address == localAddress && entry.netmask != 0) return entry.netmask;
        // An address of the interface's network that is not its own, such as
        // 127.0.1.1 on the loopback interface.
        for (const NetworkInterface& entry : list)
            if (entry.netmask != 0 &&
                (entry.address & entry.netmask) == (localAddress & entry.netmask))
                return entry.netmask;
    }
    return ClassDefaultNetmask(OwnHostAddress());
}

Ipv4Value LanAddress(Ipv4Value hostAddress, const InterfaceSource& interfaces) {
    // Debian and others map the host name to 127.0.1.1. No router answers
    // there, so take the first interface that reaches the LAN instead.
    if ((hostAddress >> 24) != 127) return hostAddress;
    // The first non-zero, non-loopback address in interface order wins; if there is none, the
    // loopback address is kept.
    const std::vector<NetworkInterface> list = interfaces ? interfaces() : SystemNetworkInterfaces();
    for (const NetworkInterface& entry : list)
        if (entry.address != 0 && (entry.address >> 24) != 127) return entry.address;
    return hostAddress;
}

AppSettings LoadSettings(QSettings& profile, const InterfaceSource& interfaces) {
    AppSettings settings;
    {
        ResolutionOn resolving;
        std::string ipAddress = ReadText(profile, kProfileIpAddress);
        std::string netMask = ReadText(profile, kProfileNetMask);
        std::string firmwarePath = ReadText(profile, kProfileFirmwarePath);
        int nameResolve = ReadInteger(profile, kProfileNameResolve, -1);

        // The address is repaired before the netmask because a missing netmask is discovered from
        // it.
        if (!IsValidAddressText(ipAddress, true)) {
            ipAddress = FormatDotted(LanAddress(OwnHostAddress(), interfaces));
            WriteText(profile, kProfileIpAddress, ipAddress);
        }
        if (!IsValidAddressText(netMask, false)) {
            netMask = FormatDotted(DiscoverNetmask(NameToAddress(ipAddress), interfaces));
            WriteText(profile, kProfileNetMask, netMask);
        }
        // A missing value reads as -1 and, like any number other than 0 or 1, is replaced by 0.
        if (nameResolve != 0 && nameResolve != 1) {
            nameResolve = 0;
            profile.setValue(QLatin1String(kProfileNameResolve), 0);
        }
        if (firmwarePath.empty()) {
            // Too long a working directory is used for this run as "." and
            // not written, so the next start tries again.
            if (WorkingDirectory(firmwarePath))
                WriteText(profile, kProfileFirmwarePath, firmwarePath);
            else
                firmwarePath.assign(1, '.');
        }
        // The repairs are written out before the texts are converted.
        profile.sync();

        settings.localAddress = NameToAddress(ipAddress);
        settings.netmask = DottedValue(netMask);
        settings.nameResolve = nameResolve == 1;
        settings.firmwareDirectory = firmwarePath;
    }
    // Applied after the block so that the ResolutionOn destructor, which restores the earlier
    // switch, cannot undo the profile's choice.
    SetNameResolution(settings.nameResolve);
    Published() = settings;
    return settings;
}

const AppSettings& CurrentAppSettings() { return Published(); }

}  // namespace kaldex
