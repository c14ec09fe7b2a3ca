// Commands on a router's configuration: print it, back it up, compare a
// file with it, and write a file to it.

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/output.h"
#include "config/atomic_file.h"
#include "config/config_diff.h"
#include "config/config_file_reader.h"
#include "config/config_file_writer.h"
#include "config/system_error_text.h"
#include "config/text.h"

namespace kaldex::cli {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string FileText(const RouterConfiguration& c) {
    return ConfigurationFileText(c.targets, c.routes, c.filters, c.settings);
}

std::optional<std::string> ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file's lists in place of the working lists; the snapshots stay what the
// router holds. kExitOk, or kExitFile with the reader's message written.
int ReadInto(Cli& cli, const std::string& file, RouterConfiguration& configuration) {
    const ConfigReadResult result = ReadConfigurationFile(file, configuration);
    if (result.code == kConfigReadOk) return kExitOk;
    if (result.code == kConfigOpenFailed)
        cli.Error(MessageId::CliFileUnreadable, {file, FileErrorText(result.systemError)});
    else
        cli.Error(ReadErrorMessage(result));
    return kExitFile;
}

void PrintChanges(const Cli& cli, const std::vector<TableChanges>& tables) {
    if (cli.Opts().json) {
        json out = json::object();
        for (const TableChanges& table : tables) {
            json changes = json::array();
            for (const EntryChange& c : table.changes)
                changes.push_back({{"change", ChangeKindName(c.kind)},
                                   {"position", c.position},
                                   {"before", c.before.empty() ? json(nullptr) : json(c.before)},
                                   {"after", c.after.empty() ? json(nullptr) : json(c.after)}});
            out[table.table] = changes;
        }
        PrintJson(out);
        return;
    }
    for (const TableChanges& table : tables)
        for (const EntryChange& c : table.changes) {
            std::cout << table.table << " " << c.position << " " << ChangeKindName(c.kind) << ":";
            if (!c.before.empty()) std::cout << " - " << c.before;
            if (!c.after.empty()) std::cout << " + " << c.after;
            std::cout << "\n";
        }
}

// The backups in the directory named by a hardware address, by that
// address (lower case, as the backup writes it), in name order.
std::map<std::string, std::string> HardwareBackups(const std::string& directory) {
    std::map<std::string, std::string> backups;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string stem = path.stem().string();
        if (path.extension() != ".cfg" || stem.size() != 17) continue;
        const std::optional<HardwareAddress> hardware = ParseHardwareText(stem);
        if (hardware && HardwareText(*hardware) == stem) backups.emplace(stem, path.string());
    }
    return backups;
}

std::vector<TableChanges> Changes(const RouterConfiguration& c) {
    return DiffConfiguration(c.targetSnapshot, c.routeSnapshot, c.filterSnapshot, c.targets, c.routes, c.filters);
}

}  // namespace

int ShowCommand(Cli& cli, const std::string& router) {
    RouterLogin login(cli, router);
    if (login.Status() != kExitOk) return login.Status();
    const std::string text = FileText(login.Configuration());
    if (!cli.Opts().json) {
        std::cout << text;
        return kExitOk;
    }
    PrintJson({{"address", std::string(TextOf(login.Configuration().settings.address))}, {"configuration", text}});
    return kExitOk;
}

int BackupCommand(Cli& cli, const std::vector<std::string>& routers, bool all, const std::string& directory) {
    struct stat info {};
    const int error = ::stat(directory.c_str(), &info) != 0 ? errno : S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    if (error != 0) {
        cli.Error(MessageId::CliDirectoryUnusable, {directory, FileErrorText(error)});
        return kExitFile;
    }
    // The scan names every router by its hardware address, the file name.
    if (!cli.Scan()) return Interrupted() ? kExitInterrupted : kExitRouter;
    std::vector<std::string> wanted = routers;
    std::set<std::string> found;
    cli.Session().Routers().ForEach([&](const RouterEntry& e) {
        found.insert(e.hardwareText);
        if (all && !e.addressText.empty()) wanted.push_back(e.addressText);
    });

    int status = kExitOk;
    json report = json::array();
    // A router the scan may have missed for answers it lost fails the run.
    bool missed = false;
    for (const std::string& name : wanted) {
        if (Interrupted()) return kExitInterrupted;
        const std::size_t position = cli.FindRouter(name);
        if (position == 0) {
            if (cli.DroppedInScans() > 0 && name.size() == 17 && ParseHardwareText(name)) {
                cli.Error(MessageId::CliMaybeMissed, {name});
                missed = true;
            } else {
                status = status == kExitOk ? kExitUsage : status;
            }
            continue;
        }
        const RouterEntry entry = *cli.Session().Routers().At(position);
        found.insert(entry.hardwareText);
        std::string text;
        {
            RouterLogin login(cli, name);
            if (login.Status() != kExitOk) {
                if (login.Status() == kExitInterrupted) return kExitInterrupted;
                status = status == kExitOk ? login.Status() : status;
                continue;
            }
            text = FileText(login.Configuration());
        }
        const bool manual = entry.hardwareText == kManualHardwareText;
        const fs::path file =
            fs::path(directory) / ((manual ? FormatDotted(NameToAddress(name)) : entry.hardwareText) + ".cfg");
        const std::optional<std::string> old = ReadWholeFile(file);
        const char* outcome = !old ? "new" : *old == text ? "unchanged" : "changed";
        // An unchanged backup keeps its file and its time.
        if (old != text) {
            if (const int error = WriteFileAtomically(file.string(), text); error != 0) {
                cli.Error(MessageId::CliFileUnwritable, {file.string(), FileErrorText(error)});
                status = status == kExitOk ? kExitFile : status;
                continue;
            }
        }
        if (cli.Opts().json)
            report.push_back({{"hardware", entry.hardwareText},
                              {"address", FormatDotted(NameToAddress(name))},
                              {"file", file.string()},
                              {"result", outcome}});
        else
            std::cout << entry.hardwareText << "  " << FormatDotted(NameToAddress(name)) << "  " << outcome << "  "
                      << file.string() << "\n";
    }
    if (all && cli.DroppedInScans() > 0) {
        // The routers known here by a backup that this scan did not find.
        for (const auto& [hardware, file] : HardwareBackups(directory)) {
            if (found.count(hardware) != 0) continue;
            missed = true;
            cli.Error(MessageId::CliMaybeMissedBackup, {hardware, file});
            if (cli.Opts().json)
                report.push_back({{"hardware", hardware}, {"address", nullptr}, {"file", file}, {"result", "missed"}});
            else
                std::cout << hardware << "  -  missed  " << file << "\n";
        }
    }
    if (missed || (all && cli.DroppedInScans() > 0)) {
        cli.Error(MessageId::CliBackupIncomplete);
        status = status == kExitOk ? kExitRouter : status;
    }
    if (cli.Opts().json) PrintJson(report);
    return status;
}

int DiffCommand(Cli& cli, const std::string& router, const std::string& file) {
    RouterLogin login(cli, router);
    if (login.Status() != kExitOk) return login.Status();
    RouterConfiguration configuration = login.Configuration().Copy();
    if (const int status = ReadInto(cli, file, configuration); status != kExitOk) return status;
    const std::vector<TableChanges> changes = Changes(configuration);
    PrintChanges(cli, changes);
    return HasChanges(changes) ? kExitDifferent : kExitOk;
}

int RestoreCommand(Cli& cli, const std::string& router, const std::string& file, bool dryRun) {
    RouterLogin login(cli, router);
    if (login.Status() != kExitOk) return login.Status();
    RouterConfiguration configuration = login.Configuration().Copy();
    // A file that fails to read sends nothing.
    if (const int status = ReadInto(cli, file, configuration); status != kExitOk) return status;
    if (dryRun) {
        PrintChanges(cli, Changes(configuration));
        return kExitOk;
    }
    std::optional<int> written;
    bool failed = false;
    const Subscription subscription = cli.Session().Subscribe([&](const SessionEvent& event) {
        if (event.kind != SessionEventKind::ConfigurationWritten) return;
        if (event.stored)
            written = event.written;
        else
            failed = true;
    });
    // Once begun, the write runs to its end whatever the user presses.
    if (Interrupted()) return kExitInterrupted;
    if (!cli.Session().WriteConfiguration(std::move(configuration))) return kExitRouter;
    // A failure ends the log-in with a notice; the wait ends with it. An
    // interrupt meanwhile waits for the end; what was written is still told.
    const bool done =
        cli.RunUntil([&] { return written.has_value() || failed || cli.StatusOfLastFailure() != kExitOk; },
                     std::chrono::seconds(120));
    if (!written) {
        if (Interrupted()) return kExitInterrupted;
        return done && cli.StatusOfLastFailure() != kExitOk ? cli.StatusOfLastFailure() : kExitRouter;
    }
    if (cli.Opts().json)
        PrintJson(json{{"written", *written}}, -1);
    else
        std::cout << *written << "\n";
    return kExitOk;
}

}  // namespace kaldex::cli
