/*
 * Builds a CLI11 parser whose global options are registered on the tool and again on each verb,
 * all bound to the same Options fields, so a global option lands in the same place before or after
 * the verb. A parse error goes to RefuseParse, which picks a message by the kind of error and
 * points to the right --help. After a successful parse, values that must be one of a few words are
 * checked by OneOf, so the refusal wording is the tool's, and are converted into their typed
 * fields. The result is Run, Done (help or version printed) or Usage (refused, message written).
 */
#include "cli/command_line.h"

#include <algorithm>
#include <iostream>

#include <CLI/CLI.hpp>

#include "kaldex/version.h"

namespace kaldex::cli {

namespace {

// Appended to every help text as the footer; the numbers here must agree with ExitStatus in cli.h.
constexpr const char* kExitStatuses = R"(Exit status:
  0  success
  1  diff: the file differs from the router
  2  usage error, unknown router, an address no router can have
  3  log-in refused (wrong password, held by another workstation, not permitted)
  4  router error (no answer 8777/8888/8999, flash write failed, firmware failed)
     backup: its scan lost answers, routers may have been missed
  5  file error (unreadable profile, password or configuration file, a file or
     standard output that cannot be written, no backup for a router in its loader)
  130 interrupted (the router is logged out first; a write or firmware
      download under way ends first, unless interrupted three times)

ROUTER is an address, a host name or a hardware address (found by a scan).
The log-in password comes from KALDEX_PASSWORD, --password-file FILE, or a
prompt without echo when standard input is a terminal.
The global options may stand before the command or after it.)";

// Every refusal in this file passes through here: one line on standard error, prefixed with the
// tool's name.
void Refuse(MessageId id, std::initializer_list<FormatArg> args) {
    std::cerr << "kaldexctl: " << FormatMessage(id, args) << "\n";
}

// Which global options a verb takes besides those all take.
struct Globals {
    // Only settings turns this off, so that the name --netmask stays free for its own option about
    // the router.
    bool netmask = true;   // settings has a --netmask of its own: the router's
    bool password = true;  // the verb logs in
    bool json = true;      // the verb prints data that JSON can carry
};

// Called once for the tool with every flag on and once per verb; both registrations write into the
// same Options, so the value parsed later wins.
void AddGlobals(CLI::App* app, Options& o, Globals with) {
    app->add_option("--profile", o.profile, "profile file (default $KALDEX_PROFILE or ~/.config/kaldex.ini)");
    app->add_option("--ip", o.ip, "local address (profile: IpAddress)");
    if (with.netmask) app->add_option("--netmask", o.netmask, "local netmask (profile: NetMask)");
    app->add_option("--firmware-dir", o.firmwareDir, "firmware directory (profile: FirmwarePath)");
    if (with.password)
        app->add_option("--password-file", o.passwordFile, "file whose first line is the log-in password");
    if (with.json) app->add_flag("--json", o.json, "data as JSON");
    app->add_flag("--quiet", o.quiet, "no progress output");
}

std::string Join(const std::vector<std::string>& words, const char* separator) {
    std::string text;
    // The separator goes only between words: {"1", "2"} with ", " gives "1, 2", and an empty list
    // gives "".
    for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
    return text;
}

// The option or argument a parser message is about: the longest name of the
// verb's or the tool's that it mentions.
std::string NamedIn(const std::string& message, const CLI::App& app, const CLI::App* verb) {
    // The longest match wins because short names sit inside long ones: a message about
    // --firmware-dir also contains --dir, and the longer one is taken. Empty when no name appears.
    std::string best;
    for (const CLI::App* a : {&app, verb}) {
        if (a == nullptr) continue;
        for (const CLI::Option* option : a->get_options()) {
            const std::string name = option->get_name();
            if (name.size() > best.size() && message.find(name) != std::string::npos) best = name;
        }
    }
    return best;
}

void RefuseParse(const CLI::App& app, const CLI::ParseError& error) {
    // The first parsed subcommand is the verb; nullptr when the error came before any verb was
    // recognised.
    const std::vector<CLI::App*> parsed = app.get_subcommands();
    const CLI::App* verb = parsed.empty() ? nullptr : parsed.front();
    const std::string help = verb ? "kaldexctl " + verb->get_name() + " --help" : "kaldexctl --help";
    const std::vector<std::string> extras = app.remaining(true);
    const std::string named = NamedIn(error.what(), app, verb);

    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        if (verb == nullptr) {
            // With no verb, a leftover word that does not start with "-" is reported as an unknown
            // command; no leftovers, or an option first, means the command itself is missing.
            if (extras.empty() || extras.front().rfind("-", 0) == 0)
                Refuse(MessageId::CliCommandMissing, {});
            else
                Refuse(MessageId::CliUnknownCommand, {extras.front()});
            return;
        }
        // Names the verb's first required option that was not given; if none matches, control
        // falls through to the generic message at the end.
        for (const CLI::Option* option : verb->get_options())
            if (option->get_required() && option->count() == 0) {
                Refuse(MessageId::CliArgumentMissing, {option->get_name(), help});
                return;
            }
    } else if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr && !extras.empty()) {
        Refuse(MessageId::CliUnexpectedArgument, {extras.front(), help});
        return;
    } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && !named.empty()) {
        Refuse(MessageId::CliValueMissing, {named, help});
        return;
    } else if (!named.empty()) {
        Refuse(MessageId::CliOptionInvalid, {named, help});
        return;
    }
    // Fallback for every error no branch above could name.
    Refuse(MessageId::CliCommandLineInvalid, {help});
}

// A value that must be one of a few words.
bool OneOf(const std::string& value, const char* option, std::vector<std::string> allowed) {
    // The value must match one of the allowed words exactly, including case; otherwise the message
    // lists every allowed word.
    if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) return true;
    Refuse(MessageId::CliValueNotAllowed, {value, std::string(option), Join(allowed, ", ")});
    return false;
}

}  // namespace

ParseOutcome ParseCommandLine(int argc, const char* const* argv, CommandLine& line) {
    CLI::App app{"kaldexctl - VELMOND ip/ipx routers from the command line"};
    app.footer(kExitStatuses);
    // Exactly one verb; when none is given, parse throws a RequiredError, which RefuseParse turns
    // into a missing or unknown command.
    app.require_subcommand(1);
    // An option given twice takes its last value, also across the verb.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_version_flag("--version", std::string("kaldexctl ") + kaldex::kVersion, "print the version and exit");
    Options& o = line.options;
    // Empty braces keep every Globals default, so the tool level offers all global options.
    AddGlobals(&app, o, {});

    const auto verb = [&](const char* name, const char* description, Globals with) {
        CLI::App* sub = app.add_subcommand(name, description);
        AddGlobals(sub, o, with);
        return sub;
    };
    // noLogin drops --password-file for verbs that never log in; noData drops --json for verbs
    // whose output has no data to carry.
    const Globals noLogin{true, false, true};
    const Globals noData{true, true, false};

    verb("scan", "routers on the LAN: hardware address, address, holder", noLogin);
    verb("overview", "status of every router without a log-in", noLogin);
    CLI::App* show = verb("show", "print a router's configuration file", {});
    show->add_option("ROUTER", line.router)->required();
    CLI::App* backup = verb("backup", "DIR/<hardware address>.cfg per router, written when changed", {});
    backup->add_option("ROUTER", line.routers);
    backup->add_flag("--all", line.all, "every router the scan finds");
    backup->add_option("--dir", line.directory, "backup directory")->required();
    CLI::App* diff = verb("diff", "what writing FILE would change on ROUTER", {});
    diff->add_option("ROUTER", line.router)->required();
    diff->add_option("FILE", line.file)->required();
    CLI::App* restore = verb("restore", "write FILE to ROUTER (the differences only)", {});
    restore->add_option("ROUTER", line.router)->required();
    restore->add_option("FILE", line.file)->required();
    restore->add_flag("--dry-run", line.dryRun, "print the differences, send nothing");
    CLI::App* status = verb("status", "both channels' line status, once or as a stream", {});
    status->add_option("ROUTER", line.router)->required();
    status->add_flag("--watch", line.watch, "one line (or JSON object) per report until interrupted");
    CLI::App* connect = verb("connect", "dial a connection target (position or host name)", noData);
    connect->add_option("ROUTER", line.router)->required();
    connect->add_option("TARGET", line.target)->required();
    // Read as text so that a bad channel is refused by OneOf with the tool's message rather than
    // by a CLI11 conversion error.
    std::string channel;
    CLI::App* disconnect = verb("disconnect", "hang up a B channel", noData);
    disconnect->add_option("ROUTER", line.router)->required();
    disconnect->add_option("CHANNEL", channel, "1 or 2")->required();
    CLI::App* accounting = verb("accounting", "the accounting counters of every target", {});
    accounting->add_option("ROUTER", line.router)->required();
    accounting->add_flag("--reset", line.reset, "reset the counters after reading them");
    accounting->add_option("--format", line.format, "text, csv or json");

    // Text as well; empty means --exclusive was not given, and line.changes.exclusive is then left
    // untouched.
    std::string exclusive;
    CLI::App* settings = verb("settings", "the router's address, netmask, number, password, exclusive flag",
                              Globals{false, true, false});
    settings->add_option("ROUTER", line.router)->required();
    settings->add_option("--address", line.changes.address, "the router's address");
    settings->add_option("--netmask", line.changes.netmask, "the router's netmask (the local one before the command)");
    settings->add_option("--phone", line.changes.phone, "the router's own ISDN number");
    settings->add_option("--exclusive", exclusive, "on or off");
    settings->add_option("--new-password-file", line.changes.newPasswordFile,
                         "file whose first line is the new password");
    CLI::App* firmware = verb("firmware", "load firmware into the router (a backup first)", {});
    firmware->add_option("ROUTER", line.router)->required();
    firmware->add_option("--version", line.version, "the firmware version (a file fw_dss1.V or fw_1tr6.V)")->required();
    firmware->add_option("--line-type", line.lineType, "1TR6, DSS1, FV64S, FVS01 or FVS02");
    firmware->add_option("--config", line.loaderConfig,
                         "router in its loader: the configuration file to load with (default: its newest backup)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {
        app.exit(done);
        return ParseOutcome::Done;
    } catch (const CLI::ParseError& error) {
        RefuseParse(app, error);
        return ParseOutcome::Usage;
    }
    // front() always has an element here, because require_subcommand(1) has already made parse
    // throw when no verb was given.
    line.verb = app.get_subcommands().front()->get_name();

    // Values of a few words are checked here, so that the message is ours.
    if (accounting->parsed() && !OneOf(line.format, "--format", {"text", "csv", "json"})) return ParseOutcome::Usage;
    if (disconnect->parsed()) {
        if (!OneOf(channel, "CHANNEL", {"1", "2"})) return ParseOutcome::Usage;
        // Only after OneOf has passed, so anything other than "1" can only be "2".
        line.channel = channel == "1" ? 1 : 2;
    }
    if (settings->parsed() && !exclusive.empty()) {
        if (!OneOf(exclusive, "--exclusive", {"on", "off"})) return ParseOutcome::Usage;
        line.changes.exclusive = exclusive == "on";
    }
    // The line type is optional and is checked only when given; the kLineTypes array is copied
    // into the vector that OneOf takes.
    if (firmware->parsed() && line.lineType &&
        !OneOf(*line.lineType, "--line-type", {std::begin(kLineTypes), std::end(kLineTypes)}))
        return ParseOutcome::Usage;
    // Backup needs at least one ROUTER or --all; this rule spans two arguments, so it is checked
    // here after parsing.
    if (backup->parsed() && line.routers.empty() && !line.all) {
        Refuse(MessageId::CliBackupNeedsRouters, {});
        return ParseOutcome::Usage;
    }
    return ParseOutcome::Run;
}

}  // namespace kaldex::cli
