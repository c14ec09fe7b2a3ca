#pragma once
// What a change of the open router's own settings sends: nothing, the
// password and exclusive flag, the address settings, both, or a firmware
// download that carries the settings and the whole configuration. The
// session carries it out (RouterSession::ApplyRouterSettings); this file
// holds the decisions and texts that need no session.

#include <optional>
#include <string>

#include "config/config_file_reader.h"
#include "config/records.h"
#include "config/router_configuration.h"
#include "protocol/firmware.h"

namespace kaldex {

enum class SettingsChange {
    None,
    Firmware,  // D-channel protocol, firmware version or line type
    Access,    // password or exclusive flag
    Address,   // address, netmask or the router's own number
    AccessAndAddress,
};

// Old (the open router's) against new (the settings dialog's). A firmware
// change compares nothing else; texts are compared exactly.
SettingsChange ClassifySettingsChange(const RouterSettings& current, const RouterSettings& next);

// What ApplyRouterSettings did.
enum class ApplyOutcome {
    Nothing,          // nothing changed
    Sent,             // the password or settings request is under way
    DownloadStarted,  // the firmware download runs; progress events follow
    Refused,          // nothing was sent; a notice says why
};

// The password and exclusive flag chosen in "Paßwort setzen" for the
// settings dialog that opened it. No password means none was chosen: the
// router keeps the one it has.
struct PendingAccess {
    std::optional<std::string> password;
    bool exclusive = false;
};

// The progress window's line for a percentage of the download.
std::string FirmwareProgressText(int percent);
// "Verbindung zum Lader unterbrochen – Versuch 2 von 8 (35 s)".
std::string FirmwareRetryText(const FirmwareRetry& retry);

// The tool's own data: $XDG_DATA_HOME/kaldex, else ~/.local/share/kaldex;
// empty when neither is known.
std::string DefaultDataDirectory();

// Where configurations are saved before a firmware download replaces them:
// "backups" in the data directory; empty when that is not known.
std::string DefaultBackupDirectory();

// Makes the directory and any missing parent; the ones made here are the
// user's alone. 0 or the errno.
int MakePrivateDirectory(const std::string& directory);

// Saves a configuration as a configuration text file in the directory (made
// if missing, readable by the user only, since the file holds the targets'
// passwords), named by the hardware text and the local time:
// "<hardware>_<YYYYMMDD-HHMMSS>.cfg", with "-2", "-3", ... before ".cfg"
// when that name is taken. The file's path, or the errno of the failure.
struct BackupResult {
    std::string path;
    int error = 0;
};
BackupResult WriteConfigurationBackup(const std::string& directory, const std::string& hardwareText,
                                      const TargetList& targets, const RouteList& routes, const FilterList& filters,
                                      const RouterSettings& settings);

// The newest backup WriteConfigurationBackup made for the hardware text in
// the directory (by the time in its name, then its number); empty for none.
std::string NewestConfigurationBackup(const std::string& directory, const std::string& hardwareText);

// A backup (or any configuration text file) read back whole: the settings
// from its header (address, netmask, number, firmware, D-channel protocol,
// line type; no password) and the working lists from its data lines. The
// configuration is replaced only when the whole file was accepted; a header
// without an address is a fault of the whole file (kConfigBadLineFormat).
ConfigReadResult ReadConfigurationBackup(const std::string& path, RouterConfiguration& configuration);

}  // namespace kaldex
