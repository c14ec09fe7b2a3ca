#include "session/settings_apply.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "config/config_file_writer.h"
#include "config/messages.h"
#include "config/text.h"

namespace kaldex {

namespace {

namespace fs = std::filesystem;

constexpr int kLastPercent = 100;

// Makes the directory and any missing parent; the ones made here are the
// user's alone.
int MakePrivateDirectory(const fs::path& directory) {
    std::error_code error;
    if (fs::is_directory(directory, error)) return 0;
    const fs::path parent = directory.parent_path();
    if (!parent.empty() && parent != directory) {
        if (const int failed = MakePrivateDirectory(parent); failed != 0) return failed;
    }
    if (!fs::create_directory(directory, error) && error) return error.value();
    fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace, error);
    return 0;
}

// Only what a hardware text holds, so the name cannot leave the directory.
std::string FileNamePart(const std::string& hardwareText) {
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
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace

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
    if (percent == kLastPercent) return std::string(MessageText(MessageId::FirmwareAwaitingRouter));
    return FormatMessage(MessageId::FirmwareProgress, {static_cast<long long>(percent)});
}

std::string FirmwareRetryText(const FirmwareRetry& retry) {
    return FormatMessage(MessageId::FirmwareRetrying, {static_cast<long long>(retry.attempt),
                                                       static_cast<long long>(retry.attempts),
                                                       static_cast<long long>(retry.seconds)});
}

std::string DefaultBackupDirectory() {
    fs::path base;
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_DATA_HOME is to be ignored.
    if (data != nullptr && data[0] == '/') base = data;
    else if (home != nullptr && home[0] != '\0') base = fs::path(home) / ".local" / "share";
    else return {};
    return (base / "kaldex" / "backups").string();
}

BackupResult WriteConfigurationBackup(const std::string& directory, const std::string& hardwareText,
                                      const TargetList& targets, const RouteList& routes,
                                      const FilterList& filters, const RouterSettings& settings) {
    BackupResult result;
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
    for (int n = 2; fs::exists(path, error); ++n) path = stem + "-" + std::to_string(n) + ".cfg";
    result.path = path;
    result.error = WriteConfigurationFile(path, targets, routes, filters, settings);
    if (result.error == 0) fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write,
                                           fs::perm_options::replace, error);
    return result;
}

}  // namespace kaldex
