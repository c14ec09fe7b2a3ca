#pragma once
// The commands of kaldexctl. Each returns its exit status; data goes to
// standard output, messages to standard error.

#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace kaldex::cli {

int ScanCommand(Cli& cli);
int OverviewCommand(Cli& cli);
int ShowCommand(Cli& cli, const std::string& router);
int BackupCommand(Cli& cli, const std::vector<std::string>& routers, bool all, const std::string& directory);
int DiffCommand(Cli& cli, const std::string& router, const std::string& file);
int RestoreCommand(Cli& cli, const std::string& router, const std::string& file, bool dryRun);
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
