#pragma once
// The commands of kaldexctl. Each returns its exit status; data goes to
// standard output, messages to standard error.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "session/history/config_history.h"

namespace kaldex::cli {

int ScanCommand(Cli& cli);
int OverviewCommand(Cli& cli);
int ShowCommand(Cli& cli, const std::string& router);
// Into `directory` as files, or into the configuration history `history`
// as commits (dryRun: only told).
struct BackupPlace {
    std::string directory;
    std::string history;
    bool dryRun = false;
};
int BackupCommand(Cli& cli, const std::vector<std::string>& routers, bool all, const BackupPlace& place);
// A configuration file, or a router's version in the history.
struct ConfigSource {
    std::string file;
    std::string history;
    std::string revision;
};
int DiffCommand(Cli& cli, const std::string& router, const ConfigSource& source);
int RestoreCommand(Cli& cli, const std::string& router, const ConfigSource& source, bool dryRun);
// The router's versions in the history, newest first.
int LogCommand(Cli& cli, const std::string& router, const std::string& history);
// False for a path that is missing or an empty directory: no history there,
// and reading must not make one. True for anything else, which Open judges.
bool HistoryMayExist(const std::string& directory);
// An existing history (never made here); null with the message written and
// `status` set.
std::unique_ptr<ConfigHistory> OpenExistingHistory(Cli& cli, const std::string& directory, int& status);
// The router's file at the source's revision; none with the message written
// and `status` set.
std::optional<std::string> ReadVersionText(Cli& cli, const ConfigSource& source, const std::string& hardwareText,
                                           const std::string& given, int& status);
int StatusCommand(Cli& cli, const std::string& router, bool watch);
int ConnectCommand(Cli& cli, const std::string& router, const std::string& target);
// channel 1 or 2
int DisconnectCommand(Cli& cli, const std::string& router, int channel);
// format: "text", "csv" or "json"
int AccountingCommand(Cli& cli, const std::string& router, bool reset, const std::string& format);
// The counters as AccountingCommand prints them.
std::string AccountingText(const TargetList& targets, const std::string& format);

// What "settings" changes; absent members stay as the router has them.
struct SettingsChanges {
    std::optional<std::string> address;
    std::optional<std::string> netmask;
    std::optional<std::string> phone;
    std::optional<bool> exclusive;
    std::optional<std::string> newPasswordFile;
};
int SettingsCommand(Cli& cli, const std::string& router, const SettingsChanges& changes);
// lineType: 1TR6, DSS1, FV64S, FVS01 or FVS02; absent keeps the router's.
// A router that answers from its loader takes the firmware without a log-in,
// with the configuration of `config`, else of its newest backup.
int FirmwareCommand(Cli& cli, const std::string& router, const std::string& version,
                    const std::optional<std::string>& lineType, const std::optional<std::string>& config = {});

// English names of a channel state for data output: "free", "dialling",
// "connected", "clearing" (states above 5 count as free).
const char* ChannelStateKey(int state);

}  // namespace kaldex::cli
