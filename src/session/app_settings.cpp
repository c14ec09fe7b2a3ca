/*
 * Loads and repairs the tool's four profile settings, and finds the local IPv4 network they fall
 * back to. LoadSettings reads the texts from a SettingsStore. It replaces a bad address through
 * WorkstationAddress, which uses interface and route look-ups and no name look-up. It replaces a
 * bad netmask through DiscoverNetmask, then writes the repairs back and flushes. It finally
 * publishes the result in a function-local static that CurrentAppSettings returns. Interface and
 * route look-ups use the injected sources when given, else getifaddrs and a connected UDP socket.
 */
#include "session/app_settings.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kaldex {

namespace {

// A function-local static, so the published settings exist with their defaults (address 0, netmask
// 0, resolution off, empty directory) before any LoadSettings, and are built on first use.
AppSettings& Published() {
    static AppSettings settings;
    return settings;
}

// Restores the name-resolution switch on leaving a scope.
class ResolutionOn {
public:
    // Saves the current switch before turning it on, and the destructor puts back exactly that
    // value. Nested guards therefore unwind to the outer setting, and leaving the scope by an
    // exception still restores it.
    ResolutionOn() : previous_(NameResolution()) { SetNameResolution(true); }
    ~ResolutionOn() { SetNameResolution(previous_); }
    // Copying is deleted so that no second object restores the same saved value.
    ResolutionOn(const ResolutionOn&) = delete;
    ResolutionOn& operator=(const ResolutionOn&) = delete;

private:
    bool previous_;
};

// A missing key and an empty value both come back as the empty string, and callers treat them
// alike.
std::string ReadText(const SettingsStore& profile, const char* key) {
    return profile.Read(key).value_or(std::string());
}

// A whole decimal number, blanks around it allowed; `missing` for anything else.
int ReadInteger(const SettingsStore& profile, const char* key, int missing) {
    const std::optional<std::string> value = profile.Read(key);
    if (!value) return missing;
    std::string_view text = *value;
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // from_chars does not accept a leading '+', so it is removed here: " +1 " yields 1.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int number = 0;
    // An out-of-range text such as "99999999999" makes from_chars report an error, so it gives
    // `missing` rather than a clipped number.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The end check refuses trailing characters: "1x" stops after "1" and yields `missing`. An
    // all-blank text is emptied by the trimming and refused by the empty test.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return missing;
    return number;
}

void WriteText(SettingsStore& profile, const char* key, const std::string& text) { profile.Write(key, text); }

// The working directory, when it fits the 260 characters of the setting.
bool WorkingDirectory(std::string& directory) {
    // 261 bytes hold the 260 characters plus the terminator. getcwd returns null when the path
    // does not fit, so a longer directory reports false.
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

bool IsLoopback(Ipv4Value address) { return (address >> 24) == 127; }

// The netmask an interface reports, else its address's class default.
NetworkInterface WithNetmask(NetworkInterface entry) {
    if (entry.netmask == 0) entry.netmask = ClassDefaultNetmask(entry.address);
    return entry;
}

}  // namespace

std::string DefaultProfilePath() {
    const char* own = std::getenv("KALDEX_PROFILE");
    // An empty KALDEX_PROFILE falls through to the XDG rules, as if unset.
    if (own != nullptr && *own != '\0') return own;
    // The XDG configuration directory: $XDG_CONFIG_HOME if absolute, else ~/.config.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return std::string(config) + "/kaldex.ini";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/kaldex.ini";
}

// Gives one entry per IPv4 address, so an interface with two addresses appears twice. When
// getifaddrs fails, the list is empty rather than an error.
std::vector<NetworkInterface> SystemNetworkInterfaces() {
    std::vector<NetworkInterface> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return result;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        NetworkInterface entry;
        entry.name = it->ifa_name != nullptr ? it->ifa_name : "";
        entry.address = FromSockaddr(it->ifa_addr);
        // A missing netmask is kept as 0, which WithNetmask and DiscoverNetmask read as unknown.
        entry.netmask = it->ifa_netmask != nullptr ? FromSockaddr(it->ifa_netmask) : 0;
        result.push_back(std::move(entry));
    }
    // Freed only after each name has been copied into its entry.
    freeifaddrs(list);
    return result;
}

// Any failure yields 0, which callers read as no route: no socket, a connect refused for lack of a
// route, or getsockname failing.
Ipv4Value SystemRouteSource(Ipv4Value destination) {
    // The default route is asked for with an address kept for documentation
    // (192.0.2.1), which no route but the default one covers.
    const Ipv4Value toward = destination != 0 ? destination : 0xC0000201u;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(toward);
    Ipv4Value source = 0;
    // After connect, getsockname reports the source address the kernel chose for that route.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) source = ntohl(local.sin_addr.s_addr);
    }
    close(fd);
    return source;
}

Ipv4Value ClassDefaultNetmask(Ipv4Value address) {
    if ((address & 0x80000000u) == 0) return 0xFF000000u;
    if ((address & 0xC0000000u) == 0x80000000u) return 0xFFFF0000u;
    return 0xFFFFFF00u;
}

Ipv4Value OwnHostAddress() {
    char name[256 + 1] = {};
    // The buffer is zeroed and gethostname gets one byte less than its size, so even a truncated
    // name ends in '\0'.
    if (gethostname(name, sizeof name - 1) != 0) return 0;
    // An empty host name is not handed to the resolver.
    if (name[0] == '\0') return 0;
    ResolutionOn resolving;
    return ResolveAddress(name);
}

// Local address 0 skips the interface list and goes straight to the class default, 255.0.0.0.
Ipv4Value DiscoverNetmask(Ipv4Value localAddress, const InterfaceSource& interfaces) {
    if (localAddress != 0) {
        const std::vector<NetworkInterface> list = interfaces ? interfaces() : SystemNetworkInterfaces();
        // The exact address is matched first, so a host with overlapping networks gets the mask of
        // the interface carrying the address. Entries with mask 0 are ignored in both passes.
        for (const NetworkInterface& entry : list)
            if (entry.address == localAddress && entry.netmask != 0) return entry.netmask;
        // An address of the interface's network that is not its own, such as
        // 127.0.1.1 on the loopback interface.
        for (const NetworkInterface& entry : list)
            if (entry.netmask != 0 && (entry.address & entry.netmask) == (localAddress & entry.netmask))
                return entry.netmask;
    }
    return ClassDefaultNetmask(localAddress);
}

std::optional<NetworkInterface> LocalInterfaceToward(Ipv4Value router, const InterfaceSource& interfaces,
                                                     const RouteSource& routes) {
    const std::vector<NetworkInterface> list = interfaces ? interfaces() : SystemNetworkInterfaces();
    const Ipv4Value source = routes ? routes(router) : SystemRouteSource(router);
    // The interface source is called once here. A route source on no listed interface gets its
    // mask through DiscoverNetmask over this same list, handed in as a lambda so it is not fetched
    // again.
    if (source != 0) {
        for (const NetworkInterface& entry : list)
            if (entry.address == source) return WithNetmask(entry);
        // A route's own source address, on no interface listed.
        return NetworkInterface{"", source, DiscoverNetmask(source, [&list] { return list; })};
    }
    // No route: on a machine with one LAN there is only one choice.
    std::optional<NetworkInterface> only;
    for (const NetworkInterface& entry : list) {
        if (entry.address == 0 || IsLoopback(entry.address)) continue;
        if (only && only->address != entry.address) return std::nullopt;
        only = WithNetmask(entry);
    }
    return only;
}

Ipv4Value WorkstationAddress(const InterfaceSource& interfaces, const RouteSource& routes) {
    if (const std::optional<NetworkInterface> lan = LocalInterfaceToward(0, interfaces, routes)) return lan->address;
    const std::vector<NetworkInterface> list = interfaces ? interfaces() : SystemNetworkInterfaces();
    for (const NetworkInterface& entry : list)
        if (entry.address != 0 && !IsLoopback(entry.address)) return entry.address;
    // Nothing but loopback: routers simulated on this machine answer there.
    for (const NetworkInterface& entry : list)
        if (IsLoopback(entry.address)) return entry.address;
    return 0;
}

Ipv4Value UsableLocalAddress(std::string_view text) {
    if (text.empty()) return 0;
    // The guard lasts for the whole expression, so both the check and the conversion see
    // resolution on. An empty text returns before the switch is touched.
    ResolutionOn resolving;
    return IsValidAddressText(text, true) ? NameToAddress(text) : 0;
}

AppSettings LoadSettings(SettingsStore& profile, const InterfaceSource& interfaces, const RouteSource& routes) {
    AppSettings settings;
    {
        // The guard is scoped to this block so that its destructor runs before SetNameResolution
        // below. Inside the block, the destructor would overwrite the loaded value with the
        // earlier switch.
        ResolutionOn resolving;
        std::string ipAddress = ReadText(profile, kProfileIpAddress);
        std::string netMask = ReadText(profile, kProfileNetMask);
        std::string firmwarePath = ReadText(profile, kProfileFirmwarePath);
        // -1 marks a missing or non-numeric value, so it falls into the repair below.
        int nameResolve = ReadInteger(profile, kProfileNameResolve, -1);

        // (A missing one is not handed to the name service.)
        if (ipAddress.empty() || !IsValidAddressText(ipAddress, true)) {
            // When no interface is found at all, the address written is FormatDotted of 0.
            ipAddress = FormatDotted(WorkstationAddress(interfaces, routes));
            WriteText(profile, kProfileIpAddress, ipAddress);
        }
        if (!IsValidAddressText(netMask, false)) {
            netMask = FormatDotted(DiscoverNetmask(ResolveAddress(ipAddress), interfaces));
            WriteText(profile, kProfileNetMask, netMask);
        }
        // Only 0 and 1 are kept. Any other value is rewritten as 0 in both the profile and the
        // local variable, so the two agree.
        if (nameResolve != 0 && nameResolve != 1) {
            nameResolve = 0;
            profile.Write(kProfileNameResolve, "0");
        }
        if (firmwarePath.empty()) {
            // Too long a working directory is used for this run as "." and
            // not written, so the next start tries again.
            if (WorkingDirectory(firmwarePath))
                WriteText(profile, kProfileFirmwarePath, firmwarePath);
            else
                firmwarePath.assign(1, '.');
        }
        // A single flush covers all the repairs above, before any of them is used.
        profile.Flush();

        // Resolved again with resolution still on, so a host name stored under IpAddress becomes
        // an address even when NameResolve is 0.
        settings.localAddress = ResolveAddress(ipAddress);
        settings.netmask = DottedValue(netMask);
        settings.nameResolve = nameResolve == 1;
        settings.firmwareDirectory = firmwarePath;
    }
    SetNameResolution(settings.nameResolve);
    // Assigns into the same static object, so references obtained earlier from CurrentAppSettings
    // see the new values.
    Published() = settings;
    return settings;
}

const AppSettings& CurrentAppSettings() { return Published(); }

}  // namespace kaldex
