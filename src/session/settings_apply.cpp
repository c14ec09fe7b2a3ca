/*
 * Decides what a settings change needs to send, gives the firmware progress texts, and writes,
 * finds and reads configuration backups. WriteConfigurationBackup makes an owner-only directory
 * through MakeDirectories. It names the file through FileNamePart and LocalTimeStamp.
 * NewestConfigurationBackup finds that file again by parsing the same name with BackupStamp.
 * ReadConfigurationBackup takes the settings from the header through HeaderValue and
 * SplitFirmware, leaves the data lines to ReadConfigurationFile, and replaces the caller's
 * configuration only on success.
 */
#include "session/settings_apply.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "config/config_file_writer.h"
#include "config/messages.h"
#include "config/text.h"
#include "transport/address.h"

namespace kaldex {

namespace {

namespace fs = std::filesystem;

// The percentage at which the loader has all data and the router is awaited.
constexpr int kLastPercent = 100;

// Creates the missing directories from the top down. An existing directory returns 0 at once and
// keeps its permissions, so only directories made here become owner-only.
int MakeDirectories(const fs::path& directory) {
    std::error_code error;
    if (fs::is_directory(directory, error)) return 0;
    const fs::path parent = directory.parent_path();
    // The parent check stops the recursion at the root, where parent_path returns the path itself.
    if (!parent.empty() && parent != directory) {
        if (const int failed = MakeDirectories(parent); failed != 0) return failed;
    }
    // create_directory returns false without an error when the directory already exists; only a
    // real error ends here.
    if (!fs::create_directory(directory, error) && error) {
        // Something that is no directory stands in the way: say so, not "exists".
        return error.value() == EEXIST ? ENOTDIR : error.value();
    }
    // A failure to set the permissions is not reported.
    fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace, error);
    return 0;
}

// Only what a hardware text holds, so the name cannot leave the directory.
std::string FileNamePart(const std::string& hardwareText) {
    // Keeps hex digits and '-' only, so "AB:CD/../x" gives "ABCD". Empty input gives "router".
    std::string part;
    for (char c : hardwareText)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-') part += c;
    return part.empty() ? std::string("router") : part;
}

std::string LocalTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // Fifteen characters, the exact form BackupStamp accepts.
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace

// A firmware change wins outright; the access and address fields are compared only when the
// firmware, D-channel and line type all match.
SettingsChange ClassifySettingsChange(const RouterSettings& current, const RouterSettings& next) {
    if (current.dChannel != next.dChannel || current.lineType != next.lineType ||
        !TextEquals(current.firmwareVersion, next.firmwareVersion))
        return SettingsChange::Firmware;
    const bool access = !TextEquals(current.password, next.password) || current.exclusive != next.exclusive;
    const bool address = !TextEquals(current.address, next.address) || !TextEquals(current.netmask, next.netmask) ||
                         !TextEquals(current.phoneNumber, next.phoneNumber);
    if (access && address) return SettingsChange::AccessAndAddress;
    if (access) return SettingsChange::Access;
    if (address) return SettingsChange::Address;
    return SettingsChange::None;
}

std::string FirmwareProgressText(int percent) {
    // At 100 percent the data is sent, and the text says the router is awaited instead of showing
    // a number.
    if (percent == kLastPercent) return std::string(MessageText(MessageId::FirmwareAwaitingRouter));
    return FormatMessage(MessageId::FirmwareProgress, {static_cast<long long>(percent)});
}

std::string FirmwareRetryText(const FirmwareRetry& retry) {
    return FormatMessage(MessageId::FirmwareRetrying,
                         {static_cast<long long>(retry.attempt), static_cast<long long>(retry.attempts),
                          static_cast<long long>(retry.seconds)});
}

int MakePrivateDirectory(const std::string& directory) {
    // An empty directory counts as success here. WriteConfigurationBackup rejects it earlier with
    // ENOENT.
    if (directory.empty()) return 0;
    return MakeDirectories(directory);
}

std::string DefaultDataDirectory() {
    fs::path base;
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_DATA_HOME is to be ignored.
    if (data != nullptr && data[0] == '/')
        base = data;
    else if (home != nullptr && home[0] != '\0')
        base = fs::path(home) / ".local" / "share";
    else
        return {};
    return (base / "kaldex").string();
}

std::string DefaultBackupDirectory() {
    const std::string data = DefaultDataDirectory();
    return data.empty() ? data : (fs::path(data) / "backups").string();
}

BackupResult WriteConfigurationBackup(const std::string& directory, const std::string& hardwareText,
                                      const TargetList& targets, const RouteList& routes, const FilterList& filters,
                                      const RouterSettings& settings) {
    BackupResult result;
    // The path stays empty when there is no directory, and holds the directory when it cannot be
    // made.
    if (directory.empty()) {
        result.error = ENOENT;
        return result;
    }
    if (const int failed = MakePrivateDirectory(directory); failed != 0) {
        result.path = directory;
        result.error = failed;
        return result;
    }
    const std::string stem = (fs::path(directory) / (FileNamePart(hardwareText) + "_" + LocalTimeStamp())).string();
    std::string path = stem + ".cfg";
    std::error_code error;
    // Taken names step through "-2", "-3"…. An error from exists ends the loop as if the name were
    // free.
    for (int n = 2; fs::exists(path, error); ++n) path = stem + "-" + std::to_string(n) + ".cfg";
    result.path = path;
    result.error = WriteConfigurationFile(path, targets, routes, filters, settings);
    if (result.error == 0)
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
    return result;
}

namespace {

// "YYYYMMDD-HHMMSS" with an optional "-N": the stamp and N (1 for none); nothing for another name.
std::optional<std::pair<std::string, int>> BackupStamp(std::string_view rest) {
    // Fifteen characters: eight digits, '-', six digits. The minimum length adds ".cfg". For
    // "YYYYMMDD-HHMMSS-3.cfg" the result is the stamp and 3.
    constexpr std::size_t kStamp = 15;
    if (rest.size() < kStamp + 4 || rest.substr(rest.size() - 4) != ".cfg") return std::nullopt;
    rest.remove_suffix(4);
    const std::string_view stamp = rest.substr(0, kStamp);
    for (std::size_t i = 0; i < kStamp; ++i) {
        const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
        if (i == 8 ? stamp[i] != '-' : !digit) return std::nullopt;
    }
    rest.remove_prefix(kStamp);
    int number = 1;
    if (!rest.empty()) {
        // The suffix is '-' plus one to five digits.
        if (rest[0] != '-' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
        number = 0;
        for (char c : rest.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            number = number * 10 + (c - '0');
        }
    }
    // Pairs compare by stamp text, then number. A name without a suffix counts as 1, so it ranks
    // below its "-2".
    return std::make_pair(std::string(stamp), number);
}

// The value after "# <label> :" in a header line, trimmed; nothing for another line.
std::optional<std::string> HeaderValue(const std::string& line, std::string_view label) {
    if (line.rfind("# ", 0) != 0 || line.compare(2, label.size(), label) != 0) return std::nullopt;
    const std::size_t colon = line.find(':', 2 + label.size());
    if (colon == std::string::npos) return std::nullopt;
    for (std::size_t i = 2 + label.size(); i < colon; ++i)
        if (line[i] != ' ') return std::nullopt;
    std::size_t begin = colon + 1;
    std::size_t end = line.size();
    while (begin < end && (line[begin] == ' ' || line[begin] == '\t')) ++begin;
    while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r')) --end;
    return line.substr(begin, end - begin);
}

// Splits on " / " and always returns at least one part, so parts[0] is always there. "V / 1TR6 /
// Digital FV64S" gives three parts.
std::vector<std::string> SplitFirmware(const std::string& value) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = value.find(" / ", start);
        parts.push_back(value.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 3;
    }
}

}  // namespace

std::string NewestConfigurationBackup(const std::string& directory, const std::string& hardwareText) {
    if (directory.empty()) return {};
    const std::string prefix = FileNamePart(hardwareText) + "_";
    std::optional<std::pair<std::string, int>> newest;
    std::string path;
    std::error_code error;
    // Iteration stops at the first error and keeps what was found so far.
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0 || !it->is_regular_file(error)) continue;
        const auto stamp = BackupStamp(std::string_view(name).substr(prefix.size()));
        // Only a strictly newer stamp replaces the choice, so among equal pairs the first one seen
        // stays.
        if (!stamp || (newest && *stamp <= *newest)) continue;
        newest = stamp;
        path = it->path().string();
    }
    return path;
}

ConfigReadResult ReadConfigurationBackup(const std::string& path, RouterConfiguration& configuration) {
    ConfigReadResult result;
    std::ifstream in(path);
    if (!in) {
        result.code = kConfigOpenFailed;
        // ENOENT stands in when the stream failed without setting errno.
        result.systemError = errno != 0 ? errno : ENOENT;
        return result;
    }
    RouterSettings settings{};
    bool haveAddress = false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Line_Targets:", 0) == 0) break;  // the header is over
        if (auto v = HeaderValue(line, "Router Name / IP-Address")) {
            haveAddress = !v->empty() && IsValidAddressText(*v, false);
            CopyText(settings.address, *v);
        } else if (auto v = HeaderValue(line, "Netmask")) {
            CopyText(settings.netmask, *v);
        } else if (auto v = HeaderValue(line, "Router Telephone Number")) {
            CopyText(settings.phoneNumber, *v);
        } else if (auto v = HeaderValue(line, "Firmware")) {
            const std::vector<std::string> parts = SplitFirmware(*v);
            // "?" marks an unknown version and leaves the version empty.
            if (parts[0] != "?") CopyText(settings.firmwareVersion, parts[0]);
            // Anything but "1TR6" in the second part means DSS1. An unmatched third part leaves
            // the zeroed line type.
            settings.dChannel = parts.size() > 1 && parts[1] == "1TR6" ? kDChannel1TR6 : kDChannelDss1;
            if (parts.size() > 2) {
                if (parts[2] == "Digital FV64S")
                    settings.lineType = kLineFV64S;
                else if (parts[2] == "Digital FVS01")
                    settings.lineType = kLineFVS01;
                else if (parts[2] == "Digital FVS02")
                    settings.lineType = kLineFVS02;
            }
        }
    }
    if (!haveAddress) {
        result.code = kConfigBadLineFormat;
        return result;
    }
    // Reading into a copy keeps the caller's configuration unchanged when ReadConfigurationFile
    // fails.
    RouterConfiguration read;
    read.settings = settings;
    result = ReadConfigurationFile(path, read);
    if (result.code != kConfigReadOk) return result;
    configuration = std::move(read);
    return result;
}

}  // namespace kaldex
