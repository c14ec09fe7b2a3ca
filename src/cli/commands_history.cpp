// The configuration history on the command line: the versions of a router
// (log), and a version read back for diff and restore.

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/output.h"

namespace kaldex::cli {

namespace {

using nlohmann::json;

// Builds one object per table (targets, routes, filters) holding its added, changed and deleted
// counts, and puts the settings count beside them as it stands.
json CountsJson(const ChangeCounts& counts) {
    const auto table = [](const TableCounts& t) {
        return json{{"added", t.added}, {"changed", t.changed}, {"deleted", t.deleted}};
    };
    return json{{"targets", table(counts.targets)},
                {"routes", table(counts.routes)},
                {"filters", table(counts.filters)},
                {"settings", counts.settings}};
}

// Adds the offset to the seconds and formats the result with gmtime_r, so the clock fields read as
// local time at that offset. It then appends the offset as a sign and hh:mm. For example, seconds
// 0 with offset -90 gives 1969-12-31T22:30:00-01:30.
std::string IsoTime(std::int64_t seconds, int offsetMinutes) {
    const std::time_t local = static_cast<std::time_t>(seconds + offsetMinutes * 60);
    std::tm parts{};
    gmtime_r(&local, &parts);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    // The offset's magnitude keeps the hour and minute digits positive; the sign is written on its
    // own, so -90 becomes 01 and 30 after "-".
    const int offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    const auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
    return std::string(text, length) + (offsetMinutes < 0 ? "-" : "+") + two(offset / 60) + ":" + two(offset % 60);
}

// An unknown revision or router counts as a usage error. Every other history fault counts as a
// file error.
int HistoryStatus(const HistoryError& error) {
    switch (error.fault) {
    case HistoryFault::UnknownRevision:
    case HistoryFault::UnknownRouter: return kExitUsage;
    default: return kExitFile;
    }
}

}  // namespace

bool HistoryMayExist(const std::string& directory) {
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0) return false;
    // A path that exists but is not a directory counts as possible, so that Open judges it and
    // reports what is wrong.
    if (!S_ISDIR(info.st_mode)) return true;
    // An empty directory is where a backup would make one, not a history.
    std::error_code error;
    // If the emptiness check itself fails, the error is set and the result is true, which leaves
    // the decision to Open.
    return !std::filesystem::is_empty(directory, error) || error;
}

std::unique_ptr<ConfigHistory> OpenExistingHistory(Cli& cli, const std::string& directory, int& status) {
    // Reading never makes a history: a mistyped directory is an error.
    if (!HistoryMayExist(directory)) {
        cli.Error(MessageId::CliHistoryMissing, {directory});
        status = kExitFile;
        return nullptr;
    }
    HistoryError error;
    std::unique_ptr<ConfigHistory> history = ConfigHistory::Open(directory, error);
    // Open can create a history. For reading, a newly created one counts as missing and gets the
    // same message as a path that does not exist.
    if (!history || history->Created()) {
        cli.Error(history ? FormatMessage(MessageId::CliHistoryMissing, {directory}) : error.message);
        status = kExitFile;
        return nullptr;
    }
    status = kExitOk;
    return history;
}

std::optional<std::string> ReadVersionText(Cli& cli, const ConfigSource& source, const std::string& hardwareText,
                                           const std::string& given, int& status) {
    const std::unique_ptr<ConfigHistory> history = OpenExistingHistory(cli, source.history, status);
    if (!history) return std::nullopt;
    // The router by its hardware address when the scan told it, else as given.
    HistoryError error;
    std::optional<std::string> text;
    // A manual or empty hardware text skips the lookup by hardware address and goes straight to
    // the name as given.
    if (hardwareText != kManualHardwareText && !hardwareText.empty())
        text = history->Read(hardwareText, source.revision, error);
    if (!text) {
        // The first lookup's error is cleared, so a failure reports the lookup by the given name.
        error = {};
        text = history->Read(given, source.revision, error);
    }
    if (!text) {
        cli.Error(error.message);
        status = HistoryStatus(error);
    }
    return text;
}

int LogCommand(Cli& cli, const std::string& router, const std::string& directory) {
    int status = kExitOk;
    const std::unique_ptr<ConfigHistory> history = OpenExistingHistory(cli, directory, status);
    if (!history) return status;
    HistoryError error;
    const std::vector<HistoryEntry> entries = history->Log(router, error);
    // Success is decided by the error, not by the entries; an empty log without an error prints
    // nothing and returns kExitOk.
    if (error) {
        cli.Error(error.message);
        return HistoryStatus(error);
    }
    if (cli.Opts().json) {
        json out = json::array();
        for (const HistoryEntry& e : entries)
            out.push_back({{"commit", e.commit},
                           {"time", IsoTime(e.time, e.offsetMinutes)},
                           {"author", e.author},
                           {"email", e.email},
                           {"subject", e.subject},
                           {"changes", e.counts ? CountsJson(*e.counts) : json(nullptr)}});
        PrintJson(out);
        return kExitOk;
    }
    // The text form shows each commit cut to its first 12 characters, then the time, then the
    // subject.
    for (const HistoryEntry& e : entries)
        std::cout << e.commit.substr(0, 12) << "  " << IsoTime(e.time, e.offsetMinutes) << "  " << e.subject << "\n";
    return kExitOk;
}

}  // namespace kaldex::cli
