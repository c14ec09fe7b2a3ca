// kaldexctl: the VELMOND routers of a LAN from the command line, for
// administrators of many routers and for cron. Same profile, messages,
// configuration files and protocol as the window; no display needed.

#include <iostream>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "config/system_error_text.h"

namespace {

using namespace kaldex::cli;

int Run(const CommandLine& line) {
    InstallSignalHandlers();
    Cli cli(line.options);
    if (const int started = cli.Start(); started != kExitOk) return started;
    const std::string& verb = line.verb;
    int result = kExitUsage;
    if (verb == "scan")
        result = ScanCommand(cli);
    else if (verb == "overview")
        result = OverviewCommand(cli);
    else if (verb == "show")
        result = ShowCommand(cli, line.router);
    else if (verb == "backup")
        result = BackupCommand(cli, line.routers, line.all, line.directory);
    else if (verb == "diff")
        result = DiffCommand(cli, line.router, line.file);
    else if (verb == "restore")
        result = RestoreCommand(cli, line.router, line.file, line.dryRun);
    else if (verb == "status")
        result = StatusCommand(cli, line.router, line.watch);
    else if (verb == "settings")
        result = SettingsCommand(cli, line.router, line.changes);
    else if (verb == "firmware")
        result = FirmwareCommand(cli, line.router, line.version, line.lineType, line.loaderConfig);
    else if (verb == "connect")
        result = ConnectCommand(cli, line.router, line.target);
    else if (verb == "disconnect")
        result = DisconnectCommand(cli, line.router, line.channel);
    else if (verb == "accounting")
        result = AccountingCommand(cli, line.router, line.reset, line.options.json ? "json" : line.format);
    cli.LogOut();
    // A watch ends by an interrupt; every other command was cut short.
    if (Interrupted() && !(verb == "status" && line.watch)) {
        cli.Error(kaldex::MessageId::CliInterrupted);
        return kExitInterrupted;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    CheckStandardOutput();
    CommandLine line;
    int status = kExitOk;
    switch (ParseCommandLine(argc, argv, line)) {
    case ParseOutcome::Run: status = Run(line); break;
    case ParseOutcome::Done: break;
    case ParseOutcome::Usage: status = kExitUsage; break;
    }
    // Data that did not reach its file is lost: that outweighs success and
    // a difference found, not a failure already told.
    if (const int error = FinishStandardOutput(); error != 0) {
        std::cerr << "kaldexctl: "
                  << kaldex::FormatMessage(kaldex::MessageId::CliStdoutUnwritable, {kaldex::FileErrorText(error)})
                  << "\n";
        if (status == kExitOk || status == kExitDifferent) status = kExitFile;
    }
    return status;
}
