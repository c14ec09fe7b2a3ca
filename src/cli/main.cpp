// kaldexctl: the VELMOND routers of a LAN from the command line, for
// administrators of many routers and for cron. Same profile, messages,
// configuration files and protocol as the window; no display needed.

#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/cli.h"
#include "cli/commands.h"
#include "kaldex/version.h"

namespace {

constexpr const char* kExitStatuses = R"(Exit status:
  0  success
  1  diff: the file differs from the router
  2  usage error, unknown router
  3  log-in refused (wrong password, held by another workstation, not permitted)
  4  router error (no answer 8777/8888/8999, flash write failed, firmware failed)
     backup: its scan lost answers, routers may have been missed
  5  file error (unreadable or malformed configuration file, file not writable,
     no backup for a router in its loader)
  130 interrupted (the router is logged out first; a write or firmware
      download under way ends first, unless interrupted three times)

ROUTER is an address, a host name or a hardware address (found by a scan).
The log-in password comes from KALDEX_PASSWORD, --password-file FILE, or a
prompt without echo when standard input is a terminal.)";

}  // namespace

int main(int argc, char** argv) {
    using namespace kaldex::cli;

    CLI::App app{"kaldexctl - VELMOND ip/ipx routers from the command line"};
    app.footer(kExitStatuses);
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("kaldexctl ") + kaldex::kVersion, "print the version and exit");

    Options options;
    app.add_option("--profile", options.profile, "profile file (default $KALDEX_PROFILE or ~/.config/kaldex.ini)");
    app.add_option("--ip", options.ip, "local address (profile: IpAddress)");
    app.add_option("--netmask", options.netmask, "netmask (profile: NetMask)");
    app.add_option("--firmware-dir", options.firmwareDir, "firmware directory (profile: FirmwarePath)");
    app.add_option("--password-file", options.passwordFile, "file whose first line is the log-in password");
    app.add_flag("--json", options.json, "data as JSON");
    app.add_flag("--quiet", options.quiet, "no progress output");

    std::string router;
    std::string file;
    std::string directory;
    std::vector<std::string> routers;
    bool all = false;
    bool dryRun = false;

    CLI::App* scan = app.add_subcommand("scan", "routers on the LAN: hardware address, address, holder");
    CLI::App* overview = app.add_subcommand("overview", "status of every router without a log-in");
    CLI::App* show = app.add_subcommand("show", "print a router's configuration file");
    show->add_option("ROUTER", router)->required();
    CLI::App* backup = app.add_subcommand("backup", "DIR/<hardware address>.cfg per router, written when changed");
    backup->add_option("ROUTER", routers);
    backup->add_flag("--all", all, "every router the scan finds");
    backup->add_option("--dir", directory, "backup directory")->required();
    CLI::App* diff = app.add_subcommand("diff", "what writing FILE would change on ROUTER");
    diff->add_option("ROUTER", router)->required();
    diff->add_option("FILE", file)->required();
    CLI::App* restore = app.add_subcommand("restore", "write FILE to ROUTER (the differences only)");
    restore->add_option("ROUTER", router)->required();
    restore->add_option("FILE", file)->required();
    restore->add_flag("--dry-run", dryRun, "print the differences, send nothing");
    bool watch = false;
    CLI::App* status = app.add_subcommand("status", "both channels' line status, once or as a stream");
    status->add_option("ROUTER", router)->required();
    status->add_flag("--watch", watch, "one line (or JSON object) per report until interrupted");
    std::string target;
    CLI::App* connect = app.add_subcommand("connect", "dial a connection target (position or host name)");
    connect->add_option("ROUTER", router)->required();
    connect->add_option("TARGET", target)->required();
    int channel = 0;
    CLI::App* disconnect = app.add_subcommand("disconnect", "hang up a B channel");
    disconnect->add_option("ROUTER", router)->required();
    disconnect->add_option("CHANNEL", channel, "1 or 2")->required()->check(CLI::Range(1, 2));
    bool reset = false;
    std::string format = "text";
    CLI::App* accounting = app.add_subcommand("accounting", "the accounting counters of every target");
    accounting->add_option("ROUTER", router)->required();
    accounting->add_flag("--reset", reset, "reset the counters after reading them");
    accounting->add_option("--format", format, "text, csv or json")->check(CLI::IsMember({"text", "csv", "json"}));

    SettingsChanges changes;
    std::string exclusive;
    CLI::App* settings =
        app.add_subcommand("settings", "the router's address, netmask, number, password, exclusive flag");
    settings->add_option("ROUTER", router)->required();
    settings->add_option("--address", changes.address, "the router's address");
    settings->add_option("--netmask", changes.netmask, "the router's netmask");
    settings->add_option("--phone", changes.phone, "the router's own ISDN number");
    settings->add_option("--exclusive", exclusive, "on or off")->check(CLI::IsMember({"on", "off"}));
    settings->add_option("--new-password-file", changes.newPasswordFile, "file whose first line is the new password");
    std::string version;
    std::optional<std::string> lineType;
    CLI::App* firmware = app.add_subcommand("firmware", "load firmware into the router (a backup first)");
    firmware->add_option("ROUTER", router)->required();
    firmware->add_option("--version", version, "the firmware version (a file fw_dss1.V or fw_1tr6.V)")->required();
    firmware->add_option("--line-type", lineType, "1TR6, DSS1, FV64S, FVS01 or FVS02");
    std::optional<std::string> loaderConfig;
    firmware->add_option("--config", loaderConfig,
                         "router in its loader: the configuration file to load with (default: its newest backup)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? kExitOk : kExitUsage;
    }
    if (backup->parsed() && routers.empty() && !all) {
        std::cerr << "kaldexctl: backup needs ROUTER... or --all\n";
        return kExitUsage;
    }

    InstallSignalHandlers();
    Cli cli(options);
    if (const int started = cli.Start(); started != kExitOk) return started;
    int result = kExitUsage;
    if (scan->parsed())
        result = ScanCommand(cli);
    else if (overview->parsed())
        result = OverviewCommand(cli);
    else if (show->parsed())
        result = ShowCommand(cli, router);
    else if (backup->parsed())
        result = BackupCommand(cli, routers, all, directory);
    else if (diff->parsed())
        result = DiffCommand(cli, router, file);
    else if (restore->parsed())
        result = RestoreCommand(cli, router, file, dryRun);
    else if (status->parsed())
        result = StatusCommand(cli, router, watch);
    else if (settings->parsed()) {
        if (!exclusive.empty()) changes.exclusive = exclusive == "on";
        result = SettingsCommand(cli, router, changes);
    } else if (firmware->parsed())
        result = FirmwareCommand(cli, router, version, lineType, loaderConfig);
    else if (connect->parsed())
        result = ConnectCommand(cli, router, target);
    else if (disconnect->parsed())
        result = DisconnectCommand(cli, router, channel);
    else if (accounting->parsed())
        result = AccountingCommand(cli, router, reset, options.json ? "json" : format);
    cli.LogOut();
    // A watch ends by an interrupt; every other command was cut short.
    if (Interrupted() && !(status->parsed() && watch)) {
        cli.Error(kaldex::MessageId::CliInterrupted);
        return kExitInterrupted;
    }
    return result;
}
