#pragma once
// The commands of kaldexctl. Each returns its exit status; data goes to
// standard output, messages to standard error.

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

// English names of a channel state for data output: "free", "dialling",
// "connected", "clearing" (states above 5 count as free).
const char* ChannelStateKey(int state);

}  // namespace kaldex::cli
