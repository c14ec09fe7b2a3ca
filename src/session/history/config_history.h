#pragma once
// The configuration history: every version of each router's configuration
// file that a backup found changed, kept in a bare git repository that plain
// git reads (git -C DIR log -p, git -C DIR show HEAD:<file>, git clone DIR).
//
// Layout: one branch (HEAD, "main"); each commit's tree holds one file per
// router, "<hardware text>.cfg" (00-a0-f9-12-34-56.cfg; "<address>.cfg" for a
// router added by hand), the text kaldexctl backup writes. One commit per
// router whose file changed; its subject names the router and the number of
// changes, its body counts them per table. The repository is ours when its
// own configuration says "kaldex.history = 1" (set when it was made);
// anything else is never written.
//
// Writing: a batch stages commits in memory and saves them as one pack file
// that libgit2 writes and flushes, then moves the branch (compare and swap);
// a crash before the move leaves only an unreferenced pack, never a
// half-written commit. No index and no working tree exist to fall out of
// step. The next batch's pack takes in the small packs, so that a long
// history keeps a few. Not loose objects: libgit2 flushes each one and its
// directory, three objects per commit, which makes a backup of many routers
// cost about three times the plain files.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/router_configuration.h"

namespace kaldex {

// Who a version belongs to: the hardware text of the scan
// ("00-a0-f9-12-34-56"; 17 dashes for a router added by hand) and the
// router's address ("192.168.0.10").
struct RouterIdentity {
    std::string hardware;
    std::string address;
};

// The router's file in the history, as kaldexctl backup names it:
// "<hardware text>.cfg", or "<address>.cfg" without a hardware address.
// Empty when neither is a usable name.
std::string HistoryFileName(const RouterIdentity& router);

enum class HistoryFault {
    None,
    Refused,          // not empty and no history, someone else's, corrupt, newer
    Files,            // cannot create, read or write
    Busy,             // another program writes it
    Moved,            // the branch moved while a batch was saved
    UnknownRevision,  // the revision names nothing
    UnknownRouter,    // no such router (at that revision)
};

struct HistoryError {
    HistoryFault fault = HistoryFault::None;
    std::string message;  // German, ready to show

    explicit operator bool() const { return fault != HistoryFault::None; }
};

struct TableCounts {
    int added = 0;
    int changed = 0;
    int deleted = 0;

    int Total() const { return added + changed + deleted; }
    friend bool operator==(const TableCounts&, const TableCounts&) = default;
};

// What changed against the router's previous version, by the comparison
// that diff shows: the three tables, and the header's settings.
struct ChangeCounts {
    TableCounts targets;
    TableCounts routes;
    TableCounts filters;
    bool settings = false;

    int Total() const { return targets.Total() + routes.Total() + filters.Total(); }
    friend bool operator==(const ChangeCounts&, const ChangeCounts&) = default;
};

struct RecordResult {
    HistoryError error;
    std::string file;        // the router's file in the tree
    bool committed = false;  // false: unchanged (or an error)
    bool first = false;      // the router's first version
    std::string commit;      // the new commit's id (40 hexadecimal digits)
    std::string subject;     // its first line
    ChangeCounts counts;     // against the previous version (all added for the first)
};

struct HistoryEntry {
    std::string commit;     // 40 hexadecimal digits
    std::int64_t time = 0;  // committer time, seconds since 1970
    int offsetMinutes = 0;  // its time zone
    std::string author;
    std::string email;
    std::string subject;
    std::optional<ChangeCounts> counts;  // from the body; none for a commit made by other means
};

class ConfigHistory {
public:
    ~ConfigHistory();
    ConfigHistory(const ConfigHistory&) = delete;
    ConfigHistory& operator=(const ConfigHistory&) = delete;

    // The history in the directory, made there when the directory is missing
    // or empty (its parent must exist). Null with the error when it cannot be
    // made, or when the directory is not empty and not our history, or is
    // corrupt; such a directory is left exactly as it was.
    static std::unique_ptr<ConfigHistory> Open(const std::string& directory, HistoryError& error);

    const std::string& Directory() const;
    bool Created() const;  // made by this Open

    // Commits staged in memory, saved together. One batch writes at a time:
    // another (of this or another process) waits for it up to `wait`, then
    // gets Busy. The destructor drops what was not saved; a batch does not
    // outlive its history.
    class Batch {
    public:
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

        // A commit when the text (ConfigurationFileText's) differs from the
        // router's newest version, nothing when it is the same.
        RecordResult Record(const RouterIdentity& router, std::string_view text);
        RecordResult Record(const RouterIdentity& router, const RouterConfiguration& configuration);

        // Writes every commit recorded so far as one pack (with the small
        // packs it takes in) and moves the branch to the newest: all of
        // them or none. The batch stays open
        // for more; after Moved only a new batch can write.
        HistoryError Save();

        std::size_t Pending() const;

    private:
        friend class ConfigHistory;
        struct State;
        explicit Batch(std::unique_ptr<State> state);
        // `lists`, when given, are the text's own (counted without reading it).
        RecordResult Stage(const RouterIdentity& router, std::string_view text, const RouterConfiguration* lists);
        std::unique_ptr<State> state_;
    };

    std::unique_ptr<Batch> Begin(HistoryError& error, std::chrono::milliseconds wait = std::chrono::seconds(5));

    // A batch of one, saved at once.
    RecordResult Record(const RouterIdentity& router, std::string_view text);
    RecordResult Record(const RouterIdentity& router, const RouterConfiguration& configuration);

    // The router's file in the newest version: a hardware address
    // ("00-a0-f9-12-34-56", "00:A0:F9:12:34:56", "00A0F9123456"), an
    // address (a router added by hand, else the one whose file names that
    // address in its header) or the file name itself.
    std::optional<std::string> FindRouter(std::string_view router, HistoryError& error) const;

    // The commits that changed the router's file, newest first.
    std::vector<HistoryEntry> Log(std::string_view router, HistoryError& error) const;

    // The router's file at a revision as git reads it: a commit id or a
    // unique prefix, a tag, a branch, HEAD~3, ...
    std::optional<std::string> Read(std::string_view router, std::string_view revision, HistoryError& error) const;

    // The commit a revision names (40 hexadecimal digits).
    std::optional<std::string> Resolve(std::string_view revision, HistoryError& error) const;

private:
    struct Impl;
    explicit ConfigHistory(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kaldex
