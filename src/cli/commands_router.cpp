// Commands on the router's own settings: address, netmask, number,
// password and exclusive flag, and the firmware.

#include <unistd.h>

#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/output.h"
#include "config/config_file_reader.h"
#include "config/firmware_files.h"
#include "config/system_error_text.h"
#include "config/text.h"
#include "config/value_rules.h"
#include "session/settings_apply.h"

namespace kaldex::cli {

namespace {

using nlohmann::json;

std::optional<OperatingMode> ModeOf(const std::string& name) {
    if (name == "1TR6") return OperatingMode::k1TR6;
    if (name == "DSS1") return OperatingMode::kDss1;
    if (name == "FV64S") return OperatingMode::kFV64S;
    if (name == "FVS01") return OperatingMode::kFVS01;
    if (name == "FVS02") return OperatingMode::kFVS02;
    return std::nullopt;
}

// Waits for the end of a password or settings write: its notice, or the end
// of the log-in.
int AwaitSettingsWrite(Cli& cli, bool& saved) {
    const bool done =
        cli.RunUntil([&] { return saved || cli.StatusOfLastFailure() != kExitOk; }, std::chrono::seconds(60));
    if (Interrupted()) return kExitInterrupted;
    if (cli.StatusOfLastFailure() != kExitOk) return cli.StatusOfLastFailure();
    return done ? kExitOk : kExitRouter;
}

}  // namespace

int SettingsCommand(Cli& cli, const std::string& router, const SettingsChanges& changes) {
    std::optional<std::string> newPassword;
    if (changes.newPasswordFile) {
        std::string line;
        if (const int status = ReadPasswordFile(cli, *changes.newPasswordFile, line); status != kExitOk) return status;
        if (line.size() > kLoginPasswordLength) {
            cli.Error(MessageId::TooManyCharacters, {static_cast<long long>(kLoginPasswordLength)});
            return kExitUsage;
        }
        newPassword = line;
    }
    // The values are checked before anything is sent.
    if (changes.address && !IsValidAddressText(*changes.address, false)) {
        cli.Error(MessageId::InvalidAddress);
        return kExitUsage;
    }
    if (changes.netmask) {
        if (const std::optional<Refusal> refusal = CheckNetmask(*changes.netmask)) {
            cli.Error(refusal->Text());
            return kExitUsage;
        }
    }
    if (changes.address) {
        // Under the new netmask when one is given; the router's own is known after the log-in.
        const Ipv4Value mask = changes.netmask ? DottedValue(*changes.netmask) : 0;
        if (const std::optional<Refusal> refusal = CheckRouterAddress(DottedValue(*changes.address), mask)) {
            cli.Error(refusal->Text());
            return kExitUsage;
        }
    }
    if (changes.phone && !IsValidOwnPhoneNumber(*changes.phone)) {
        cli.Error(MessageId::InvalidPhoneNumber);
        return kExitUsage;
    }

    RouterLogin login(cli, router);
    if (login.Status() != kExitOk) return login.Status();
    RouterSettings next = login.Configuration().settings;
    if (changes.address) CopyText(next.address, *changes.address);
    if (changes.netmask) CopyText(next.netmask, *changes.netmask);
    if (changes.phone) CopyText(next.phoneNumber, *changes.phone);
    if (changes.exclusive) next.exclusive = *changes.exclusive ? 1 : 0;
    if (newPassword) CopyText(next.password, *newPassword);
    // The address must still be a host's under the netmask it ends up with.
    if (changes.address || changes.netmask) {
        const std::optional<Refusal> refusal =
            CheckRouterAddress(DottedValue(TextOf(next.address)), DottedValue(TextOf(next.netmask)));
        if (refusal) {
            cli.Error(refusal->Text());
            return kExitUsage;
        }
    }

    if (Interrupted()) return kExitInterrupted;  // nothing begun yet
    bool saved = false;
    Subscription done = cli.Session().Subscribe([&saved](const SessionEvent& event) {
        if (event.kind == SessionEventKind::Notice && event.notice.level == NoticeLevel::Information) saved = true;
    });
    switch (cli.Session().ApplyRouterSettings(next)) {
    case ApplyOutcome::Nothing: return kExitOk;
    case ApplyOutcome::Sent: return AwaitSettingsWrite(cli, saved);
    case ApplyOutcome::DownloadStarted:  // not from these options
    case ApplyOutcome::Refused: break;
    }
    return cli.StatusOfLastFailure() != kExitOk ? cli.StatusOfLastFailure() : kExitRouter;
}

namespace {

// The version's file for the protocol must be there; kExitOk, or the status with the message written.
int CheckFirmwareOffered(Cli& cli, const RouterSettings& next, const std::string& version) {
    const std::string directory = cli.Settings().firmwareDirectory;
    bool offered = false;
    for (const FirmwareFile& file : FindFirmwareFiles(directory, next.dChannel != 0 ? 1 : 0))
        offered = offered || file.version == version;
    if (offered) return kExitOk;
    cli.Error(MessageId::CliFirmwareNotFound, {version, directory});
    return kExitFile;
}

// Runs a download to its end: the progress line, then the router's new identity.
template <class Start>
int RunDownload(Cli& cli, const std::string& version, Start start) {
    const bool terminal = isatty(STDERR_FILENO) != 0;
    std::size_t replaced = 0;
    Subscription progress = cli.Session().Subscribe([&](const SessionEvent& event) {
        if (event.kind == SessionEventKind::RouterReplaced) replaced = event.position;
        if (cli.Opts().quiet) return;
        if (event.kind == SessionEventKind::FirmwareRetry) {
            // On a line of its own, so that the bar's line is not overwritten.
            std::cerr << (terminal ? "\n" : "") << FirmwareRetryText(event.retry) << "\n" << std::flush;
            return;
        }
        if (event.kind != SessionEventKind::FirmwareProgress) return;
        if (terminal) {
            const int filled = event.percent / 5;
            std::cerr << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
                      << std::string(static_cast<std::size_t>(20 - filled), ' ') << "] " << event.percent << "%"
                      << std::flush;
        } else {
            std::cerr << event.percent << "%\n";
        }
    });
    if (Interrupted()) return kExitInterrupted;  // once it runs, the download is not abandoned
    const ApplyOutcome outcome = start();
    if (outcome == ApplyOutcome::Nothing) return kExitOk;  // that firmware runs already
    if (outcome != ApplyOutcome::DownloadStarted)
        return cli.StatusOfLastFailure() != kExitOk ? cli.StatusOfLastFailure() : kExitFile;
    if (!cli.Session().BackupFile().empty()) cli.Note(cli.Session().BackupFile());
    // The router restarts with its new firmware and announces itself. No
    // limit of our own: the download ends by itself, with a message, once it
    // makes no more progress; giving up earlier could leave the router in its
    // loader. An interrupt meanwhile waits for that end.
    cli.RunUntilDone([&] { return replaced != 0 || cli.StatusOfLastFailure() != kExitOk; });
    if (terminal && !cli.Opts().quiet) std::cerr << "\n";
    if (replaced == 0) {
        if (Interrupted()) return kExitInterrupted;
        return cli.StatusOfLastFailure() != kExitOk ? cli.StatusOfLastFailure() : kExitRouter;
    }

    const RouterEntry* entry = cli.Session().Routers().At(replaced);
    const std::string address = entry ? entry->addressText : std::string();
    const std::string hardware = entry ? entry->hardwareText : std::string();
    if (cli.Opts().json)
        PrintJson(json{{"hardware", hardware},
                       {"address", address},
                       {"firmware", version},
                       {"backup", cli.Session().BackupFile()}},
                  -1);
    else
        std::cout << hardware << "  " << address << "  " << version << "\n";
    return kExitOk;
}

// The listed router that answers from its loader under this name; 0 for none.
std::size_t LoaderPosition(Cli& cli, const std::string& router) {
    const std::optional<HardwareAddress> hardware = ParseHardwareText(router);
    if (!hardware || router.size() != 17) return 0;
    const RouterList& routers = cli.Session().Routers();
    for (std::size_t p = 1; p <= routers.Count(); ++p) {
        const RouterEntry* entry = routers.At(p);
        if (entry->inLoader && ParseHardwareText(entry->hardwareText) == hardware) return p;
    }
    return 0;
}

// Without a log-in: the settings and lists come from a configuration file,
// by default the newest backup of the hardware address. Without one the
// router would come back without its address: refused.
int LoadIntoLoader(Cli& cli, std::size_t position, const std::string& version, const std::optional<OperatingMode>& mode,
                   const std::optional<std::string>& config) {
    RouterSession& session = cli.Session();
    const std::string hardware = session.Routers().At(position)->hardwareText;
    const std::string path = config ? *config : session.NewestBackup(position);
    if (path.empty()) {
        cli.Error(MessageId::CliLoaderNoBackup, {hardware, session.BackupDirectory()});
        return kExitFile;
    }
    RouterConfiguration lists;
    const ConfigReadResult read = ReadConfigurationBackup(path, lists);
    if (read.code != kConfigReadOk) {
        // The reader's own text, with the reason of a failed open in German.
        const std::string reason = read.code == kConfigOpenFailed
                                       ? FormatMessage(MessageId::FileOpenError) + FileErrorText(read.systemError)
                                       : ReadErrorMessage(read);
        cli.Error(MessageId::LoaderBackupUnreadable, {path, reason});
        return kExitFile;
    }
    RouterSettings next = lists.settings;
    if (mode) ApplyOperatingMode(next, *mode, next.dChannel == kDChannel1TR6 ? kDChannel1TR6 : kDChannelDss1);
    if (const int offered = CheckFirmwareOffered(cli, next, version); offered != kExitOk) return offered;
    CopyText(next.firmwareVersion, version);
    cli.SetLoaderHint(hardware, version);
    return RunDownload(cli, version, [&] { return session.LoadIntoLoader(position, next, &lists, path); });
}

}  // namespace

int FirmwareCommand(Cli& cli, const std::string& router, const std::string& version,
                    const std::optional<std::string>& lineType, const std::optional<std::string>& config) {
    std::optional<OperatingMode> mode;
    if (lineType) {
        mode = ModeOf(*lineType);
        if (!mode) {
            cli.Error(MessageId::CliValueNotAllowed,
                      {*lineType, std::string("--line-type"), std::string("1TR6, DSS1, FV64S, FVS01, FVS02")});
            return kExitUsage;
        }
    }
    // The loader is found by the router's hardware address, which a scan tells.
    if (!cli.Scan()) return Interrupted() ? kExitInterrupted : kExitRouter;
    if (const std::size_t loader = LoaderPosition(cli, router); loader != 0)
        return LoadIntoLoader(cli, loader, version, mode, config);
    RouterLogin login(cli, router);
    if (login.Status() != kExitOk) return login.Status();
    const RouterSettings& current = login.Configuration().settings;
    RouterSettings next = current;
    if (mode) ApplyOperatingMode(next, *mode, current.dChannel == kDChannel1TR6 ? kDChannel1TR6 : kDChannelDss1);
    if (const int offered = CheckFirmwareOffered(cli, next, version); offered != kExitOk) return offered;
    CopyText(next.firmwareVersion, version);
    cli.SetLoaderHint(cli.Session().State().hardwareText, version);
    return RunDownload(cli, version, [&] { return cli.Session().ApplyRouterSettings(next); });
}

}  // namespace kaldex::cli
