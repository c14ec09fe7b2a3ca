// Commands on a router's configuration: print it, back it up, compare a
// file with it, and write a file to it.
//
// They read the router with addresses alone, whatever NameResolve says: a
// file kaldexctl writes must read back on any machine, and a backup's
// history must not change when the name service does. Every target goes
// into the file, one whose protocol has no definition under a name given
// for that file; a restore never deletes or changes such a target.

#include <sys/stat.h>
#include <unistd.h>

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
#include "config/definitions_file.h"
#include "config/protocol_tables.h"
#include "config/system_error_text.h"
#include "config/text.h"
#include "transport/address.h"

namespace kaldex::cli {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Name resolution off while a command runs; a file's host names still read
// as the profile says (WithProfileNames).
class AddressesOnly {
public:
    AddressesOnly() : profile_(NameResolution()) { SetNameResolution(false); }
    ~AddressesOnly() { SetNameResolution(profile_); }
    AddressesOnly(const AddressesOnly&) = delete;
    AddressesOnly& operator=(const AddressesOnly&) = delete;

    template <class Step>
    auto WithProfileNames(Step step) const {
        SetNameResolution(profile_);
        const auto result = step();
        SetNameResolution(false);
        return result;
    }

private:
    bool profile_;
};

// The definitions that named one router's undefined blocks for its file go
// again with that router: the next file numbers its own from 1 and lists
// none of this one's. Made before the log-in, so that it ends after it.
class ProvisionalDefinitions {
public:
    ProvisionalDefinitions() : count_(Layer2Definitions().Count()) {}
    ~ProvisionalDefinitions() { Layer2Definitions().Truncate(count_); }
    ProvisionalDefinitions(const ProvisionalDefinitions&) = delete;
    ProvisionalDefinitions& operator=(const ProvisionalDefinitions&) = delete;

private:
    std::size_t count_;
};

// The file text of everything the router holds; nothing, with the message
// written, when a target's protocol cannot be carried by any file.
std::optional<std::string> FullFileText(const Cli& cli, const RouterConfiguration& held) {
    TargetList targets = held.targets.Clone();
    DefineUndefinedProtocols(targets);
    long long position = 0;
    for (const ConnectionTarget* t : targets) {
        ++position;
        if (IsWritableTarget(*t)) continue;
        cli.Error(MessageId::CliTargetNotWritable,
                  {position, std::string(TextOf(t->hostName)), std::string(TextOf(held.settings.address))});
        return std::nullopt;
    }
    return ConfigurationFileText(targets, held.routes, held.filters, held.settings);
}

template <std::size_t N>
void ToDotted(char (&text)[N], Ipv4Value value) {
    CopyText(text, FormatDotted(value));
}

// A file's host names (and dotted forms such as 010.0.0.1) as the addresses
// a write sends, so that they compare with what the router holds.
void AddressesOf(RouterConfiguration& c) {
    for (ConnectionTarget* t : c.targets) ToDotted(t->hostName, NameToAddress(TextOf(t->hostName)));
    for (RouteEntry* r : c.routes) {
        ToDotted(r->match, MatchValue(TextOf(r->match), DottedValue(TextOf(r->netmask))));
        ToDotted(r->gateway, NameToAddress(TextOf(r->gateway)));
    }
    for (FilterEntry* f : c.filters) {
        ToDotted(f->sendMatch, MatchValue(TextOf(f->sendMatch), DottedValue(TextOf(f->sendMask))));
        ToDotted(f->receiveMatch, MatchValue(TextOf(f->receiveMatch), DottedValue(TextOf(f->receiveMask))));
    }
}

std::optional<std::string> ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file's lists in place of the working lists; the snapshots stay what the
// router holds. The protocols the file lists are known first, and the
// router's blocks without a definition are named as that file names them.
// kExitOk, or kExitFile with the message written.
int ReadInto(Cli& cli, const AddressesOnly& addresses, const std::string& file, RouterConfiguration& configuration) {
    const ListedProtocolsResult listed = AdoptListedProtocols(file);
    if (listed.status != ListedProtocolsStatus::kAdopted) {
        cli.Error(listed.status == ListedProtocolsStatus::kConflict ? MessageId::CliListedProtocolConflict
                                                                    : MessageId::CliListedProtocolsTooMany,
                  {file, listed.name});
        return kExitFile;
    }
    DefineUndefinedProtocols(configuration.targetSnapshot);
    const ConfigReadResult result = addresses.WithProfileNames([&] {
        const ConfigReadResult read = ReadConfigurationFile(file, configuration);
        if (read.code == kConfigReadOk) AddressesOf(configuration);
        return read;
    });
    if (result.code == kConfigReadOk) return kExitOk;
    if (result.code == kConfigOpenFailed)
        cli.Error(MessageId::CliFileUnreadable, {file, FileErrorText(result.systemError)});
    else
        cli.Error(ReadErrorMessage(result));
    return kExitFile;
}

// The positions of the targets whose protocol the definitions do not name,
// as the router holds them.
std::vector<std::size_t> UndefinedTargets(const RouterConfiguration& held) {
    std::vector<std::size_t> positions;
    std::size_t position = 0;
    for (const ConnectionTarget* t : held.targetSnapshot) {
        ++position;
        if (!IsWritableTarget(*t)) positions.push_back(position);
    }
    return positions;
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
    const AddressesOnly addresses;
    RouterLogin login(cli, router);
    if (login.Status() != kExitOk) return login.Status();
    const std::optional<std::string> text = FullFileText(cli, login.Configuration());
    if (!text) return kExitFile;
    if (!cli.Opts().json) {
        std::cout << *text;
        return kExitOk;
    }
    PrintJson({{"address", std::string(TextOf(login.Configuration().settings.address))}, {"configuration", *text}});
    return kExitOk;
}

int BackupCommand(Cli& cli, const std::vector<std::string>& routers, bool all, const BackupPlace& place) {
    const std::string& directory = place.directory;
    if (!directory.empty()) {
        struct stat info {};
        const int error = ::stat(directory.c_str(), &info) != 0 ? errno : S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
        if (error != 0) {
            cli.Error(MessageId::CliDirectoryUnusable, {directory, FileErrorText(error)});
            return kExitFile;
        }
    }
    // The history is opened (and made) before any router is read, so that
    // a refused one costs no log-in; a dry run never makes one.
    std::unique_ptr<ConfigHistory> history;
    std::unique_ptr<ConfigHistory::Batch> batch;
    if (!place.history.empty()) {
        if (!place.dryRun || HistoryMayExist(place.history)) {
            int opened = kExitOk;
            if (place.dryRun) {
                history = OpenExistingHistory(cli, place.history, opened);
            } else {
                HistoryError error;
                history = ConfigHistory::Open(place.history, error);
                if (history) batch = history->Begin(error);
                if (!batch) {
                    cli.Error(error.message);
                    opened = kExitFile;
                }
            }
            if (opened != kExitOk) return opened;
        }
    }
    struct Row {
        std::string hardware, address, file, outcome, commit;
    };
    std::vector<Row> rows;
    const AddressesOnly addresses;
    // The scan names every router by its hardware address, the file name.
    if (!cli.Scan()) return Interrupted() ? kExitInterrupted : kExitRouter;
    std::vector<std::string> wanted = routers;
    std::set<std::string> found;
    cli.Session().Routers().ForEach([&](const RouterEntry& e) {
        found.insert(e.hardwareText);
        if (all && !e.addressText.empty()) wanted.push_back(e.addressText);
    });

    int status = kExitOk;
    bool written = false;
    json report = json::array();
    // A router the scan may have missed for answers it lost fails the run.
    bool missed = false;
    bool interrupted = false;
    for (const std::string& name : wanted) {
        if ((interrupted = Interrupted())) break;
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
        const std::string address = FormatDotted(NameToAddress(entry.addressText));
        std::optional<std::string> text;
        {
            const ProvisionalDefinitions provisional;
            RouterLogin login(cli, name);
            if (login.Status() != kExitOk) {
                if ((interrupted = login.Status() == kExitInterrupted)) break;
                status = status == kExitOk ? login.Status() : status;
                continue;
            }
            text = FullFileText(cli, login.Configuration());
        }
        if (!text) {
            status = status == kExitOk ? kExitFile : status;
            continue;
        }
        const bool manual = entry.hardwareText == kManualHardwareText;
        if (!place.history.empty()) {
            Row row{entry.hardwareText, address, {}, {}, {}};
            const RouterIdentity identity{entry.hardwareText, address};
            if (batch) {
                const RecordResult recorded = batch->Record(identity, *text);
                if (recorded.error) {
                    cli.Error(recorded.error.message);
                    status = status == kExitOk ? kExitFile : status;
                    continue;
                }
                row.file = recorded.file;
                row.outcome = !recorded.committed ? "unchanged" : recorded.first ? "new" : "changed";
                row.commit = recorded.commit;
            } else {
                // A dry run compares with the newest version, writing nothing.
                row.file = HistoryFileName(identity);
                HistoryError error;
                const std::optional<std::string> newest =
                    history ? history->Read(row.file, "HEAD", error) : std::optional<std::string>();
                row.outcome = !newest ? "new" : *newest == *text ? "unchanged" : "changed";
            }
            rows.push_back(std::move(row));
            continue;
        }
        const fs::path file = fs::path(directory) / ((manual ? address : entry.hardwareText) + ".cfg");
        const std::optional<std::string> old = ReadWholeFile(file);
        const char* outcome = !old ? "new" : *old == *text ? "unchanged" : "changed";
        // An unchanged backup keeps its file and its time. Each file's data
        // are on disk before its rename; the renames, once for all.
        if (old != text) {
            if (const int error = WriteFileAtomically(file.string(), *text, DirectorySync::kLater); error != 0) {
                cli.Error(MessageId::CliFileUnwritable, {file.string(), FileErrorText(error)});
                status = status == kExitOk ? kExitFile : status;
                continue;
            }
            written = true;
        }
        rows.push_back({entry.hardwareText, address, file.string(), outcome, {}});
    }
    if (written) SyncDirectory(directory);
    // All versions of the run go in together, also after an interrupt.
    if (batch && batch->Pending() > 0) {
        if (const HistoryError error = batch->Save()) {
            cli.Error(error.message);
            status = kExitFile;
            for (Row& row : rows) row.commit.clear();
        }
    }
    for (const Row& row : rows) {
        if (cli.Opts().json) {
            json entry = {
                {"hardware", row.hardware}, {"address", row.address}, {"file", row.file}, {"result", row.outcome}};
            if (!place.history.empty()) entry["commit"] = row.commit.empty() ? json(nullptr) : json(row.commit);
            report.push_back(std::move(entry));
        } else {
            std::cout << row.hardware << "  " << row.address << "  " << row.outcome << "  "
                      << (place.history.empty() ? row.file
                          : row.commit.empty()  ? "-"
                                                : row.commit.substr(0, 12))
                      << "\n";
        }
    }
    if (all && cli.DroppedInScans() > 0 && !directory.empty()) {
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
    return interrupted ? kExitInterrupted : status;
}

namespace {

// The file's, or the history version's, lists in place of the working lists.
// A version is read as its file would be, from a private copy.
int ReadSource(Cli& cli, const AddressesOnly& addresses, const ConfigSource& source, const std::string& router,
               RouterConfiguration& configuration) {
    if (!source.file.empty()) return ReadInto(cli, addresses, source.file, configuration);
    int status = kExitOk;
    const std::optional<std::string> text =
        ReadVersionText(cli, source, cli.Session().State().hardwareText, router, status);
    if (!text) return status;
    std::error_code ec;
    const fs::path directory = fs::temp_directory_path(ec) / ("kaldexctl-" + std::to_string(::getpid()));
    fs::create_directories(directory, ec);
    fs::permissions(directory, fs::perms::owner_all, ec);
    const fs::path copy = directory / "version.cfg";
    if (const int error = WriteFileAtomically(copy.string(), *text, DirectorySync::kLater); error != 0) {
        cli.Error(MessageId::CliFileUnwritable, {copy.string(), FileErrorText(error)});
        fs::remove_all(directory, ec);
        return kExitFile;
    }
    status = ReadInto(cli, addresses, copy.string(), configuration);
    fs::remove_all(directory, ec);
    return status;
}

}  // namespace

int DiffCommand(Cli& cli, const std::string& router, const ConfigSource& source) {
    const AddressesOnly addresses;
    RouterLogin login(cli, router);
    if (login.Status() != kExitOk) return login.Status();
    RouterConfiguration configuration = login.Configuration().Copy();
    if (const int status = ReadSource(cli, addresses, source, router, configuration); status != kExitOk) return status;
    const std::vector<TableChanges> changes = Changes(configuration);
    PrintChanges(cli, changes);
    return HasChanges(changes) ? kExitDifferent : kExitOk;
}

int RestoreCommand(Cli& cli, const std::string& router, const ConfigSource& source, bool dryRun) {
    const AddressesOnly addresses;
    RouterLogin login(cli, router);
    if (login.Status() != kExitOk) return login.Status();
    RouterConfiguration configuration = login.Configuration().Copy();
    const std::vector<std::size_t> undefined = UndefinedTargets(configuration);
    // A file that fails to read sends nothing.
    if (const int status = ReadSource(cli, addresses, source, router, configuration); status != kExitOk) return status;
    // A target whose protocol the definitions do not name stays as it is:
    // a file without it (such as an older backup) must not delete it.
    for (const std::size_t position : undefined) {
        const ConnectionTarget* held = configuration.targetSnapshot.ElementAt(position);
        const ConnectionTarget* wanted = configuration.targets.ElementAt(position);
        if (wanted != nullptr && CompareTargets(*held, *wanted) == 0) continue;
        cli.Error(MessageId::CliTargetKept, {std::string(TextOf(configuration.settings.address)),
                                             static_cast<long long>(position), std::string(TextOf(held->hostName))});
        return kExitRefused;
    }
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
