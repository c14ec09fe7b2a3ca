/*
 * Keeps every router's configuration text as one file in a bare git repository, through libgit2,
 * with one commit for each version that changed, and reads back file names, logs, revisions and
 * texts. Open makes the repository aside and renames it into place, or checks an existing one, and
 * the history and its batches share one Impl. Begin locks the directory with flock and stages the
 * new blobs, trees and commits in an in-memory object store. Each Record builds on the batch's
 * newest commit. Save writes the staged objects as one pack, may fold smaller packs into it, and
 * moves the branch only if it still points where the batch found it. Each commit body carries
 * counts per table that Log parses back.
 */
#include "session/history/config_history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <git2.h>
#include <git2/sys/mempack.h>
#include <git2/sys/odb_backend.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "config/config_diff.h"
#include "config/config_file_reader.h"
#include "config/config_file_writer.h"
#include "config/messages.h"
#include "config/system_error_text.h"
#include "transport/address.h"

namespace kaldex {

namespace {

namespace fs = std::filesystem;

// The layout this program writes; a history of a higher number is left alone.
constexpr int kHistoryFormat = 1;
// Set to kHistoryFormat in the repository's own configuration when it is made; OpenExisting
// accepts only values from 1 to kHistoryFormat.
constexpr const char* kMarkerKey = "kaldex.history";
// Only the first HEAD of a new repository; an existing one is written on whatever branch its HEAD
// names.
constexpr const char* kBranchName = "main";

// libgit2 once for the process. Its objects and references are flushed to
// disk before they are renamed into place, as the plain backup's files are.
void EnsureLibrary() {
    // A function-local static, so the library is set up on the first call only and shut down when
    // the program exits.
    struct Library {
        Library() {
            git_libgit2_init();
            git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1);
        }
        ~Library() { git_libgit2_shutdown(); }
    };
    static Library library;
}

// A stateless deleter that calls the matching libgit2 free function, so each Owned pointer
// releases its object when it leaves scope, also on early returns.
template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

using RepositoryPtr = Owned<git_repository, git_repository_free>;
using ConfigPtr = Owned<git_config, git_config_free>;
using ReferencePtr = Owned<git_reference, git_reference_free>;
using ObjectPtr = Owned<git_object, git_object_free>;
using CommitPtr = Owned<git_commit, git_commit_free>;
using TreePtr = Owned<git_tree, git_tree_free>;
using BlobPtr = Owned<git_blob, git_blob_free>;
using TreeBuilderPtr = Owned<git_treebuilder, git_treebuilder_free>;
using SignaturePtr = Owned<git_signature, git_signature_free>;
using WalkPtr = Owned<git_revwalk, git_revwalk_free>;
using OdbPtr = Owned<git_odb, git_odb_free>;
using PackBuilderPtr = Owned<git_packbuilder, git_packbuilder_free>;

// "?" when libgit2 has recorded no error, so a message never gets an empty detail.
std::string LastGitError() {
    const git_error* e = git_error_last();
    return e != nullptr && e->message != nullptr ? e->message : "?";
}

// The full hexadecimal id; the buffer has one byte beyond the digits for the terminator that
// git_oid_tostr writes.
std::string OidText(const git_oid& id) {
    char text[GIT_OID_HEXSZ + 1];
    git_oid_tostr(text, sizeof text, &id);
    return text;
}

// Builds the error from its fault class and the formatted message in one step.
HistoryError Fail(HistoryFault fault, MessageId id, std::initializer_list<FormatArg> args) {
    return {fault, FormatMessage(id, args)};
}

// An unset variable and an empty one both give "", and the callers treat both as missing.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// ---- names -------------------------------------------------------------

int HexDigit(char c) {
    // -1 for any other character, which the callers take as "not hexadecimal".
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Twelve hexadecimal digits, in pairs separated by '-' or ':', in threes of
// four separated by '.', or together, as the lower-case hardware text
// "00-a0-f9-12-34-56". Dots elsewhere make an address, not this.
std::optional<std::string> HardwareTextOf(std::string_view text) {
    // Separators are dropped and letters lowered. "00:80:12:4E:00:02" gives the digits
    // "0080124e0002" and then "00-80-12-4e-00-02". The positions of '-' and ':' are not checked,
    // so "008012-4e0002" is accepted as well.
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && (text.size() != 14 || (i != 4 && i != 9))) return std::nullopt;
        if (c == '-' || c == ':' || c == '.') continue;
        if (HexDigit(c) < 0) return std::nullopt;
        digits += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    }
    // Any count other than twelve hexadecimal digits is refused, so "0080124e00" and anything
    // longer give nullopt.
    if (digits.size() != 12) return std::nullopt;
    std::string hardware;
    for (std::size_t i = 0; i < 12; i += 2) {
        if (!hardware.empty()) hardware += '-';
        hardware += digits.substr(i, 2);
    }
    return hardware;
}

// The scan's form exactly: pairs separated by '-'.
bool IsHardwareText(std::string_view text) {
    // Exactly 17 characters, with '-' at 2, 5, 8, 11 and 14 and hexadecimal digits elsewhere.
    // Upper-case digits pass, which is why callers still run the text through HardwareTextOf to
    // lower it.
    if (text.size() != 17) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i % 3 == 2 ? text[i] != '-' : HexDigit(text[i]) < 0) return false;
    }
    return true;
}

// A dotted address in its own canonical form (no names, no short forms).
bool IsDottedAddress(std::string_view text) {
    // A value of zero is taken as "not an address", and FormatDotted must give back exactly the
    // text, so any spelling that differs from the canonical print is refused.
    const Ipv4Value value = DottedValue(text);
    return value != 0 && FormatDotted(value) == text;
}

std::string RouterLabel(const RouterIdentity& router) {
    if (!IsHardwareText(router.hardware)) return router.address;
    std::string label = HardwareTextOf(router.hardware).value_or(router.hardware);
    if (!router.address.empty()) label += " (" + router.address + ")";
    return label;
}

// The router's address as the file's header names it.
std::string HeaderAddress(std::string_view text) {
    // Empty when the label is absent. Otherwise it is the rest of the first line that holds the
    // label, with spaces, tabs and a trailing carriage return trimmed away.
    constexpr std::string_view kLabel = "# Router Name / IP-Address:";
    const std::size_t at = text.find(kLabel);
    if (at == std::string_view::npos) return {};
    std::size_t begin = at + kLabel.size();
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
    return std::string(text.substr(begin, end - begin));
}

// Everything before the tables: the settings and the protocol definitions.
std::string_view HeaderOf(std::string_view text) { return text.substr(0, text.find("\nLine_Targets:")); }

// ---- messages of the commits --------------------------------------------

struct ParsedLists {
    // Each list starts empty from its factory, so a default ParsedLists serves as the empty
    // "before" of a router's first version.
    TargetList targets = MakeTargetList();
    RouteList routes = MakeRouteList();
    FilterList filters = MakeFilterList();
};

// Read with the most permissive line type: only the counts depend on it.
std::optional<ParsedLists> ListsOf(std::string_view text) {
    // Any read code other than kConfigReadOk gives nullopt, and Count then falls back to comparing
    // lines.
    ParsedLists lists;
    if (ReadConfigurationText(text, kLineDialUp, lists.targets, lists.routes, lists.filters).code != kConfigReadOk)
        return std::nullopt;
    return lists;
}

// Tallies the diff's entries by kind. Every entry is one of the three kinds, so the three tallies
// add up to the number of changes.
TableCounts CountsOf(const TableChanges& table) {
    TableCounts counts;
    for (const EntryChange& change : table.changes) {
        switch (change.kind) {
        case ChangeKind::Added: ++counts.added; break;
        case ChangeKind::Changed: ++counts.changed; break;
        case ChangeKind::Deleted: ++counts.deleted; break;
        }
    }
    return counts;
}

// The data lines of the three tables, blanks at their ends left out.
std::array<std::vector<std::string_view>, 3> TableLines(std::string_view text) {
    // A section starts at each header word, counted in the order the headers appear and not by
    // their names. Lines before the first header, comment lines and blank lines are dropped, and a
    // fourth header ends the collecting.
    std::array<std::vector<std::string_view>, 3> tables;
    int section = -1;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#') continue;
        const std::string_view word = line.substr(first, line.find_first_of(" \t", first) - first);
        if (word == "Line_Targets:" || word == "Routing_Data:" || word == "Filter_Data:") {
            ++section;
            continue;
        }
        // Kept without leading blanks; the trailing blanks were cut above. This way indentation
        // alone never counts as a change.
        if (section >= 0 && section < 3) tables[static_cast<std::size_t>(section)].push_back(line.substr(first));
    }
    return tables;
}

// Compared by position. With three lines before and five after, where only the second line
// differs, the result is 1 changed, 2 added and 0 deleted.
TableCounts CompareLines(const std::vector<std::string_view>& before, const std::vector<std::string_view>& after) {
    TableCounts counts;
    for (std::size_t i = 0; i < std::max(before.size(), after.size()); ++i) {
        if (i >= before.size())
            ++counts.added;
        else if (i >= after.size())
            ++counts.deleted;
        else if (before[i] != after[i])
            ++counts.changed;
    }
    return counts;
}

// A configuration's lists stand for its text when they are exactly what the
// text reads back as: every target has its link protocol (the writer leaves
// out the others) and the filters end with a default rule.
bool ListsAsWritten(const RouterConfiguration& c) {
    // A target without a link protocol would be left out by the writer, so these lists would not
    // match the text written for them.
    for (const ConnectionTarget* t : c.targets)
        if (t->layer2 == nullptr) return false;
    // The entry that ElementAt returns for the list's count is taken as the last filter; when
    // there is none, the lists do not count as written.
    const FilterEntry* last = c.filters.ElementAt(c.filters.Count());
    return last != nullptr &&
           (CompareFilters(*last, DefaultAcceptFilter()) == 0 || CompareFilters(*last, DefaultRejectFilter()) == 0);
}

// As diff counts them: each table by position. A version that does not read
// here (a target's host name that does not resolve) is counted by its lines.
ChangeCounts Count(std::string_view before, std::string_view after, bool first, const RouterConfiguration* lists) {
    // Uses the caller's lists when they match the written text, so the new text is not parsed
    // again. A router's first version is compared against empty lists, and header changes count
    // only after the first version.
    ChangeCounts counts;
    std::optional<ParsedLists> old = first ? std::optional<ParsedLists>(ParsedLists{}) : ListsOf(before);
    const bool given = lists != nullptr && ListsAsWritten(*lists);
    // Parsed only when the old version read and no usable lists were given. When the old version
    // fails to read, neither side is parsed and the line comparison is used.
    std::optional<ParsedLists> now = old && !given ? ListsOf(after) : std::nullopt;
    if (old && (given || now)) {
        const TargetList& targets = given ? lists->targets : now->targets;
        const RouteList& routes = given ? lists->routes : now->routes;
        const FilterList& filters = given ? lists->filters : now->filters;
        // The three results are indexed as targets, routes and filters, the same order kTableLines
        // uses.
        const std::vector<TableChanges> tables =
            DiffConfiguration(old->targets, old->routes, old->filters, targets, routes, filters);
        counts.targets = CountsOf(tables[0]);
        counts.routes = CountsOf(tables[1]);
        counts.filters = CountsOf(tables[2]);
    } else {
        const auto oldLines = TableLines(before);
        const auto newLines = TableLines(after);
        counts.targets = CompareLines(oldLines[0], newLines[0]);
        counts.routes = CompareLines(oldLines[1], newLines[1]);
        counts.filters = CompareLines(oldLines[2], newLines[2]);
    }
    counts.settings = !first && HeaderOf(before) != HeaderOf(after);
    return counts;
}

// Pairs a table's label with a pointer to its ChangeCounts member. kTableLines drives both
// CommitMessage and ParseCounts, so writing and reading walk the same tables in the same order.
struct TableLine {
    MessageId label;
    TableCounts ChangeCounts::*counts;
};
constexpr TableLine kTableLines[] = {
    {MessageId::HistoryTableTargets, &ChangeCounts::targets},
    {MessageId::HistoryTableRoutes, &ChangeCounts::routes},
    {MessageId::HistoryTableFilters, &ChangeCounts::filters},
};

// One body line: the table's label and its added, changed and deleted counts, as HistoryBodyTable
// arranges them.
std::string TableLineText(MessageId label, const TableCounts& counts) {
    return FormatMessage(MessageId::HistoryBodyTable,
                         {std::string(MessageText(label)), static_cast<long long>(counts.added),
                          static_cast<long long>(counts.changed), static_cast<long long>(counts.deleted)});
}

// The subject is chosen in this order: first version, one table change, several (with their total,
// e.g. 3), settings only, and otherwise HistorySubjectNotation. It is returned through `subject`
// and also begins the message.
std::string CommitMessage(const RouterIdentity& router, bool first, const ChangeCounts& counts, std::string& subject) {
    const std::string label = RouterLabel(router);
    if (first)
        subject = FormatMessage(MessageId::HistorySubjectFirst, {label});
    else if (counts.Total() == 1)
        subject = FormatMessage(MessageId::HistorySubjectOne, {label});
    else if (counts.Total() > 1)
        subject = FormatMessage(MessageId::HistorySubjectMany, {label, static_cast<long long>(counts.Total())});
    else if (counts.settings)
        subject = FormatMessage(MessageId::HistorySubjectSettings, {label});
    else
        subject = FormatMessage(MessageId::HistorySubjectNotation, {label});

    // The subject, a blank line, one line per table in kTableLines order, then the settings line
    // only when the header changed.
    std::string message = subject + "\n\n";
    for (const TableLine& line : kTableLines) message += TableLineText(line.label, counts.*line.counts) + "\n";
    if (counts.settings) message += std::string(MessageText(MessageId::HistoryBodySettings)) + "\n";
    return message;
}

// The counts of a body this program wrote: each table's line must read back
// exactly as it would be written.
std::optional<ChangeCounts> ParseCounts(std::string_view body) {
    // Lines that are neither the settings line nor a table line are ignored. The body is accepted
    // only after three table lines have been read back.
    ChangeCounts counts;
    int tables = 0;
    while (!body.empty()) {
        const std::size_t end = body.find('\n');
        const std::string_view line = body.substr(0, end);
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
        if (line == MessageText(MessageId::HistoryBodySettings)) {
            counts.settings = true;
            continue;
        }
        for (const TableLine& table : kTableLines) {
            const std::string prefix = std::string(MessageText(table.label)) + ":";
            // Table lines are recognised by the label followed by ':', and the numbers are
            // gathered from what follows.
            if (line.substr(0, prefix.size()) != prefix) continue;
            int numbers[3] = {};
            int found = 0;
            for (std::size_t i = prefix.size(); i < line.size() && found < 3;) {
                if (line[i] < '0' || line[i] > '9') {
                    ++i;
                    continue;
                }
                long value = 0;
                // Stops adding digits once the value reaches 1000000, so the int cast cannot
                // overflow. The rest of a longer run of digits is read as the next number, and the
                // check below then rejects the line.
                while (i < line.size() && line[i] >= '0' && line[i] <= '9' && value < 1000000)
                    value = value * 10 + (line[i++] - '0');
                numbers[found++] = static_cast<int>(value);
            }
            const TableCounts parsed{numbers[0], numbers[1], numbers[2]};
            // Accepted only if formatting the parsed numbers gives back the very same line, so
            // text that merely looks similar is not taken as counts.
            if (found == 3 && TableLineText(table.label, parsed) == line) {
                counts.*table.counts = parsed;
                ++tables;
            }
        }
    }
    if (tables != 3) return std::nullopt;
    return counts;
}

// ---- identity ------------------------------------------------------------

std::string ConfigString(git_config* config, const char* key) {
    // Empty when there is no configuration, when the key is missing, or when reading it fails.
    if (config == nullptr) return {};
    const char* value = nullptr;
    if (git_config_get_string(&value, config, key) != 0 || value == nullptr) return {};
    return value;
}

std::string HostName() {
    char name[256] = {};
    // One byte of the zeroed buffer is kept back, so the name stays terminated even if it is
    // truncated. On an error or an empty name the host counts as "localhost".
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

// As git takes it: the variables, then user.name and user.email of the
// configuration (repository, user, system), then EMAIL, then kaldexctl at
// this host.
SignaturePtr Signature(git_repository* repo, const char* nameVariable, const char* emailVariable) {
    // Each part is filled on its own, so a name from the environment may be paired with an e-mail
    // from the configuration.
    std::string name = Env(nameVariable);
    std::string email = Env(emailVariable);
    if (name.empty() || email.empty()) {
        git_config* raw = nullptr;
        // A read-only snapshot of all configuration levels; if it cannot be taken, the later
        // fallbacks still fill the gaps.
        if (git_repository_config_snapshot(&raw, repo) == 0) {
            const ConfigPtr config(raw);
            if (name.empty()) name = ConfigString(config.get(), "user.name");
            if (email.empty()) email = ConfigString(config.get(), "user.email");
        }
    }
    if (email.empty()) email = Env("EMAIL");
    if (name.empty()) name = "kaldexctl";
    if (email.empty()) email = "kaldexctl@" + HostName();
    git_signature* raw = nullptr;
    // If libgit2 refuses the chosen name or e-mail, the default identity is tried. The result is
    // null only when both attempts fail, and Stage then counts that as a write failure.
    if (git_signature_now(&raw, name.c_str(), email.c_str()) != 0 &&
        git_signature_now(&raw, "kaldexctl", ("kaldexctl@" + HostName()).c_str()) != 0)
        return nullptr;
    return SignaturePtr(raw);
}

// ---- the directory -------------------------------------------------------

bool IsEmptyDirectory(const std::string& directory) {
    // An error while checking counts as "not empty", so the directory is then opened and checked
    // instead of replaced.
    std::error_code error;
    return fs::is_empty(directory, error) && !error;
}

bool Exists(const fs::path& path) {
    std::error_code error;
    // symlink_status, so a dangling link counts as existing. An error gives a status of none,
    // which counts as absent.
    return fs::exists(fs::symlink_status(path, error));
}

std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty string, which CarriesMarker reads as "no mark".
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Our mark in the repository's own configuration, read without libgit2's
// parser, so that a configuration too damaged to parse still tells whose it is.
bool CarriesMarker(const fs::path& directory) {
    const std::string config = FileText(directory / "config");
    // The key kaldex.history is stored in git's configuration file under a "[kaldex]" section
    // header, so a plain text search finds it.
    return config.find("[kaldex]") != std::string::npos;
}

bool LooksLikeRepository(const fs::path& directory) {
    // Any one of git's usual entries, or a .git inside, is enough to call the directory someone
    // else's repository rather than merely not empty.
    return Exists(directory / "HEAD") || Exists(directory / "objects") || Exists(directory / "refs") ||
           Exists(directory / ".git");
}

void SyncDirectory(const fs::path& directory) {
    // Flushes the directory's own entries, so that files made or renamed in it survive a crash.
    // Failures are ignored.
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Every file and directory of a tree on disk; libgit2 does not flush the
// configuration it writes.
void SyncTree(const fs::path& root) {
    // Files are flushed first, then every subdirectory, then the root itself, so each directory
    // entry is written after the file it names. An iteration error ends that pass silently.
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::fsync(fd);
        ::close(fd);
    }
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        if (it->is_directory(error)) SyncDirectory(it->path());
    SyncDirectory(root);
}

// A bare repository with our mark, made in the target's place.
bool InitialiseRepository(const std::string& path, HistoryError& error, const std::string& shown) {
    git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
    // NO_REINIT makes the call fail when a repository already exists at the path, instead of
    // reusing it.
    options.flags = GIT_REPOSITORY_INIT_BARE | GIT_REPOSITORY_INIT_NO_REINIT;
    options.initial_head = kBranchName;
    const std::string description(MessageText(MessageId::HistoryDescription));
    options.description = description.c_str();
    git_repository* raw = nullptr;
    // Each later step runs only while every earlier one succeeded. The owning pointers free
    // whatever was made, and the error carries libgit2's last message.
    bool ok = git_repository_init_ext(&raw, path.c_str(), &options) == 0;
    const RepositoryPtr repo(raw);
    git_config* all = nullptr;
    ok = ok && git_repository_config(&all, repo.get()) == 0;
    const ConfigPtr allConfig(all);
    git_config* local = nullptr;
    // Only the local level, so the mark goes into the repository's own configuration file, where
    // OpenExisting looks for it.
    ok = ok && git_config_open_level(&local, allConfig.get(), GIT_CONFIG_LEVEL_LOCAL) == 0;
    const ConfigPtr localConfig(local);
    ok = ok && git_config_set_int32(localConfig.get(), kMarkerKey, kHistoryFormat) == 0;
    if (!ok) error = Fail(HistoryFault::Files, MessageId::HistoryCreateFailed, {shown, LastGitError()});
    return ok;
}

// Made aside and renamed into place (over the empty directory, if there is
// one), so that a crash leaves either nothing or a whole, marked history.
bool CreateHistory(const std::string& shown, const fs::path& target, std::optional<mode_t> keepMode,
                   HistoryError& error) {
    // The temporary directory sits beside the target, so the rename stays on one file system. The
    // target "/srv/hist" is made as "/srv/.hist.kaldex-" with six random characters.
    const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string pattern = (parent / ("." + target.filename().string() + ".kaldex-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = Fail(HistoryFault::Files, MessageId::HistoryCreateFailed, {shown, FileErrorText(errno)});
        return false;
    }
    const fs::path temporary = pattern;
    std::error_code ignored;
    if (!InitialiseRepository(temporary.string(), error, shown)) {
        fs::remove_all(temporary, ignored);
        return false;
    }
    // The versions hold the targets' passwords: the user's own, unless the
    // directory given has its own permissions.
    ::chmod(temporary.c_str(), keepMode.value_or(0700));
    SyncTree(temporary);
    // Renaming a directory over an empty directory replaces it, and over a missing name creates
    // it. The parent is then flushed so that the new entry is kept.
    if (::rename(temporary.c_str(), target.c_str()) == 0) {
        SyncDirectory(parent);
        return true;
    }
    const int renameError = errno;
    fs::remove_all(temporary, ignored);
    // A mount point cannot be replaced; it is made in place.
    if (keepMode && (renameError == EBUSY || renameError == EXDEV)) {
        if (!InitialiseRepository(target, error, shown)) return false;
        SyncTree(target);
        return true;
    }
    error = Fail(HistoryFault::Files, MessageId::HistoryCreateFailed, {shown, FileErrorText(renameError)});
    return false;
}

}  // namespace

// The lower-cased hardware form comes first: "00-80-12-4E-00-01" gives "00-80-12-4e-00-01.cfg".
// Without it the canonical dotted address is used, and an empty result tells Stage that the router
// cannot be filed.
std::string HistoryFileName(const RouterIdentity& router) {
    if (IsHardwareText(router.hardware)) return *HardwareTextOf(router.hardware) + ".cfg";
    if (IsDottedAddress(router.address)) return router.address + ".cfg";
    return {};
}

// ---- the history -----------------------------------------------------------

struct ConfigHistory::Impl {
    std::string directory;  // as given, for messages
    // The absolute, normalised path of the repository, set only after OpenExisting has accepted
    // it.
    fs::path path;
    bool created = false;
    RepositoryPtr repo;
    // The full reference that HEAD names, taken from the repository when it is opened.
    std::string branch;                  // "refs/heads/main"
    git_odb_backend* mempack = nullptr;  // owned by the repository's object database
    // Set while a Batch exists, so that a second Begin on the same history is turned away as busy.
    bool batchOpen = false;

    // Both failures carry libgit2's last error message, so they must be built right after the
    // failing call.
    HistoryError ReadFailure() const {
        return Fail(HistoryFault::Files, MessageId::HistoryReadFailed, {directory, LastGitError()});
    }
    HistoryError WriteFailure() const {
        return Fail(HistoryFault::Files, MessageId::HistoryWriteFailed, {directory, LastGitError()});
    }

    // The branch's commit; nullopt with no error while it has none.
    std::optional<git_oid> BranchTip(HistoryError& error) const {
        // A missing branch is the state of a new repository before its first commit and is no
        // error. Any other failure of the lookup or of peeling to a commit sets error.
        git_reference* raw = nullptr;
        const int rc = git_reference_lookup(&raw, repo.get(), branch.c_str());
        const ReferencePtr ref(raw);
        if (rc == GIT_ENOTFOUND) return std::nullopt;
        if (rc != 0) {
            error = ReadFailure();
            return std::nullopt;
        }
        git_object* peeled = nullptr;
        if (git_reference_peel(&peeled, ref.get(), GIT_OBJECT_COMMIT) != 0) {
            error = ReadFailure();
            return std::nullopt;
        }
        const ObjectPtr commit(peeled);
        return *git_object_id(commit.get());
    }

    // New objects go to memory first, and to disk as one pack on saving.
    static git_odb_backend* MemoryStore(git_repository* repository) {
        // Priority 999 places the memory store above the repository's own backends, so new objects
        // are written to memory and are found there first. If adding fails, the backend is still
        // unowned and is freed here; once added, the object database owns it.
        git_odb* rawOdb = nullptr;
        git_odb_backend* backend = nullptr;
        const bool added = git_repository_odb(&rawOdb, repository) == 0 && git_mempack_new(&backend) == 0 &&
                           git_odb_add_backend(rawOdb, backend, 999) == 0;
        const OdbPtr odb(rawOdb);
        if (!added && backend != nullptr) backend->free(backend);
        return added ? backend : nullptr;
    }

    bool StageInMemory() {
        // Made only once per repository object; Reopen installs a fresh one for a new repository.
        if (mempack == nullptr) mempack = MemoryStore(repo.get());
        return mempack != nullptr;
    }

    // Opened afresh, so that nothing reads packs that were combined away.
    // Should that fail, the repository as it was finds the objects in the
    // new pack once the old ones are gone.
    void Reopen() {
        // Any failure keeps the current repository and its memory store. On success the old
        // repository, and the store it owns, is freed by the assignment.
        git_repository* raw = nullptr;
        if (git_repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) return;
        RepositoryPtr reopened(raw);
        git_odb_backend* store = MemoryStore(reopened.get());
        if (store == nullptr) return;
        repo = std::move(reopened);
        mempack = store;
    }

    // Null on any failure; the callers report that as a read failure.
    TreePtr TreeOf(const git_oid& commitId) const {
        git_commit* rawCommit = nullptr;
        if (git_commit_lookup(&rawCommit, repo.get(), &commitId) != 0) return nullptr;
        const CommitPtr commit(rawCommit);
        git_tree* tree = nullptr;
        if (git_commit_tree(&tree, commit.get()) != 0) return nullptr;
        return TreePtr(tree);
    }

    // Copies the content by its size, so zero bytes inside the text are kept.
    std::optional<std::string> BlobText(const git_oid& id) const {
        git_blob* raw = nullptr;
        if (git_blob_lookup(&raw, repo.get(), &id) != 0) return std::nullopt;
        const BlobPtr blob(raw);
        return std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                           static_cast<std::size_t>(git_blob_rawsize(blob.get())));
    }
};

namespace {

// Refuses what is not our whole history; reads only.
RepositoryPtr OpenExisting(const std::string& shown, const fs::path& path, std::string& branch, HistoryError& error) {
    // Checks run in order: it opens, it is bare, it carries our mark in a format we know, and HEAD
    // and the branch are whole. Every refusal is HistoryFault::Refused with a message that tells
    // why.
    git_repository* raw = nullptr;
    const int rc = git_repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
    RepositoryPtr repo(raw);
    if (rc != 0) {
        // An ownership refusal from libgit2 comes first. After that, a failed open is called
        // corrupt if our mark is there, foreign if git's files are there, and otherwise a
        // directory that is not empty.
        if (rc == GIT_EOWNER)
            error = Fail(HistoryFault::Refused, MessageId::HistoryReadFailed, {shown, LastGitError()});
        else if (CarriesMarker(path))
            error = Fail(HistoryFault::Refused, MessageId::HistoryCorrupt, {shown, LastGitError()});
        else if (LooksLikeRepository(path))
            error = Fail(HistoryFault::Refused, MessageId::HistoryForeign, {shown});
        else
            error = Fail(HistoryFault::Refused, MessageId::HistoryNotEmpty, {shown});
        return nullptr;
    }
    // A repository with a working tree is never ours, since this program creates only bare ones.
    if (!git_repository_is_bare(repo.get())) {
        error = Fail(HistoryFault::Refused, MessageId::HistoryForeign, {shown});
        return nullptr;
    }

    // Only the repository's own configuration may carry the mark.
    git_config* all = nullptr;
    git_config* local = nullptr;
    int marker = 0;
    int found = git_repository_config(&all, repo.get());
    const ConfigPtr allConfig(all);
    if (found == 0) found = git_config_open_level(&local, allConfig.get(), GIT_CONFIG_LEVEL_LOCAL);
    const ConfigPtr localConfig(local);
    if (found == 0) found = git_config_get_int32(&marker, localConfig.get(), kMarkerKey);
    // A missing mark, or one below 1, means foreign. A mark that could not be read while
    // "[kaldex]" is in the file means corrupt; a mark of 0 with that section present is also
    // called corrupt.
    if (found != 0 || marker < 1) {
        error = found != GIT_ENOTFOUND && CarriesMarker(path)
                    ? Fail(HistoryFault::Refused, MessageId::HistoryCorrupt, {shown, LastGitError()})
                    : Fail(HistoryFault::Refused, MessageId::HistoryForeign, {shown});
        return nullptr;
    }
    // A newer layout is left alone, and the message names its number.
    if (marker > kHistoryFormat) {
        error = Fail(HistoryFault::Refused, MessageId::HistoryNewerFormat, {shown, static_cast<long long>(marker)});
        return nullptr;
    }

    // HEAD names a branch; the branch, when it exists, a commit with a tree.
    git_reference* rawHead = nullptr;
    const bool headRead = git_reference_lookup(&rawHead, repo.get(), "HEAD") == 0;
    const ReferencePtr head(rawHead);
    // A detached HEAD, or one that names something outside refs/heads/, counts as corrupt with the
    // HistoryHeadNoBranch text. A HEAD that cannot be read at all gives libgit2's message.
    if (!headRead || git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC ||
        std::string_view(git_reference_symbolic_target(head.get())).substr(0, 11) != "refs/heads/") {
        const std::string detail = headRead ? std::string(MessageText(MessageId::HistoryHeadNoBranch)) : LastGitError();
        error = Fail(HistoryFault::Refused, MessageId::HistoryCorrupt, {shown, detail});
        return nullptr;
    }
    branch = git_reference_symbolic_target(head.get());
    git_reference* rawBranch = nullptr;
    const int lookup = git_reference_lookup(&rawBranch, repo.get(), branch.c_str());
    const ReferencePtr branchRef(rawBranch);
    // A branch not yet made is accepted: it is the state of a history without commits.
    if (lookup == GIT_ENOTFOUND) return repo;
    git_object* rawCommit = nullptr;
    git_tree* rawTree = nullptr;
    // The branch must peel to a commit and that commit must have a readable tree. A failure at
    // either step counts as corrupt.
    bool whole = lookup == 0 && git_reference_peel(&rawCommit, branchRef.get(), GIT_OBJECT_COMMIT) == 0;
    const ObjectPtr commit(rawCommit);
    whole = whole && git_commit_tree(&rawTree, reinterpret_cast<git_commit*>(commit.get())) == 0;
    const TreePtr tree(rawTree);
    if (!whole) {
        error = Fail(HistoryFault::Refused, MessageId::HistoryCorrupt, {shown, LastGitError()});
        return nullptr;
    }
    return repo;
}

}  // namespace

// Only Open builds a history, after its Impl has been checked.
ConfigHistory::ConfigHistory(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ConfigHistory::~ConfigHistory() = default;

const std::string& ConfigHistory::Directory() const { return impl_->directory; }
bool ConfigHistory::Created() const { return impl_->created; }

// error is reset first, so a returned history always comes with an empty error. A missing path is
// created with mode 0700, and an empty directory is replaced with its own permissions kept. A
// non-directory is refused, and any other directory must pass OpenExisting.
std::unique_ptr<ConfigHistory> ConfigHistory::Open(const std::string& directory, HistoryError& error) {
    EnsureLibrary();
    error = {};
    auto impl = std::make_unique<Impl>();
    impl->directory = directory;
    std::error_code fsError;
    fs::path path = fs::absolute(directory, fsError).lexically_normal();
    // A trailing slash leaves no file name: "/srv/hist/" becomes "/srv/hist", so the temporary
    // name and the rename use the directory's own name.
    if (path.has_filename() == false && path.has_parent_path()) path = path.parent_path();

    struct stat info {};
    // stat follows symbolic links, so a link to a directory counts as a directory here.
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            error = Fail(HistoryFault::Files, MessageId::HistoryReadFailed, {directory, FileErrorText(errno)});
            return nullptr;
        }
        if (!CreateHistory(directory, path, std::nullopt, error)) return nullptr;
        impl->created = true;
    } else if (!S_ISDIR(info.st_mode)) {
        error = Fail(HistoryFault::Refused, MessageId::HistoryCreateFailed, {directory, FileErrorText(ENOTDIR)});
        return nullptr;
    } else if (IsEmptyDirectory(path)) {
        // Through a symbolic link, the directory it names is replaced.
        const fs::path real = fs::canonical(path, fsError);
        // Only the permission bits, setuid, setgid and sticky included, are passed on to the new
        // repository.
        if (!CreateHistory(directory, fsError ? path : real, info.st_mode & 07777, error)) return nullptr;
        impl->created = true;
    }

    // A history created just now is opened through the same checks as an existing one.
    impl->repo = OpenExisting(directory, path, impl->branch, error);
    if (!impl->repo) return nullptr;
    impl->path = path;
    return std::unique_ptr<ConfigHistory>(new ConfigHistory(std::move(impl)));
}

// ---- packs ---------------------------------------------------------------------

namespace {

// One pack with its index and its data file's size, which is used for sorting and combining.
struct SizedPack {
    fs::path index;  // pack-<name>.idx
    fs::path data;   // pack-<name>.pack
    std::uintmax_t size = 0;
};

// The packs, largest first; false when one is kept (.keep) or incomplete,
// as someone else's work may be.
bool ListPacks(const fs::path& directory, std::vector<SizedPack>& packs) {
    // Any ".keep" file in the directory stops all combining. So does a pack whose index is missing
    // or whose size cannot be read.
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const fs::path path = it->path();
        if (path.extension() == ".keep") return false;
        if (path.extension() != ".pack") continue;
        SizedPack pack{fs::path(path).replace_extension(".idx"), path, it->file_size(error)};
        if (error || !Exists(pack.index)) return false;
        packs.push_back(pack);
    }
    // Largest first, so PacksToCombine can pick a tail of smaller packs.
    std::sort(packs.begin(), packs.end(), [](const SizedPack& a, const SizedPack& b) { return a.size > b.size; });
    return !error;
}

// Every saved batch is a pack, and a lookup may visit every pack. So a pack
// is combined with all smaller ones once these come to more than four times
// its size, into the next batch's pack: a few packs of each size, and each
// object written again only a few times over the history's life (libgit2
// computes the deltas afresh, so that rewriting is what combining costs).
constexpr std::uintmax_t kCombineRatio = 4;

// Walks from the largest pack and stops at the first whose size times 4 is below the sum of all
// smaller ones; that pack and all after it are combined. With sizes 100, 10, 9, 9, 9, 9, 9 the 100
// stays (400 is not below 55), while 10 against 45 breaks, so six packs are combined. Fewer than
// two gives none.
std::vector<SizedPack> PacksToCombine(const fs::path& directory) {
    std::vector<SizedPack> packs;
    if (!ListPacks(directory, packs) || packs.size() < 2) return {};
    std::uintmax_t smaller = 0;
    for (const SizedPack& pack : packs) smaller += pack.size;
    std::size_t first = 0;
    for (; first < packs.size(); ++first) {
        smaller -= packs[first].size;
        if (packs[first].size * kCombineRatio < smaller) break;
    }
    if (packs.size() - first < 2) return {};
    return {packs.begin() + static_cast<std::ptrdiff_t>(first), packs.end()};
}

// The foreach callback; a nonzero return from the insert ends the iteration and makes InsertPack
// fail.
int InsertObject(const git_oid* id, void* builder) {
    return git_packbuilder_insert(static_cast<git_packbuilder*>(builder), id, nullptr);
}

// Every object of the pack, as its index lists them.
bool InsertPack(git_packbuilder* builder, const SizedPack& pack) {
    // Opens the pack on its own through its index, as a temporary backend that is freed here. Its
    // objects are inserted without names, so libgit2 picks their deltas without path hints.
    git_odb_backend* raw = nullptr;
    if (git_odb_backend_one_pack(&raw, pack.index.c_str()) != 0) return false;
    const bool ok = raw->foreach (raw, InsertObject, builder) == 0;
    raw->free(raw);
    return ok;
}

}  // namespace

// ---- writing -----------------------------------------------------------------

struct ConfigHistory::Batch::State {
    Impl* history = nullptr;
    // The directory opened for flock; closing it releases the lock.
    int lockFd = -1;
    std::optional<git_oid> base;  // the branch when the batch began or was last saved
    std::optional<git_oid> tip;   // the newest commit recorded
    // The number of commits made since the last save; zero means nothing is held in memory.
    std::size_t pending = 0;
    // Each commit adds its blob with the file name, used as a delta hint when packing, and its
    // tree and commit with empty names.
    std::vector<std::pair<git_oid, std::string>> staged;  // objects made, blobs with their file's name

    // Runs also when Begin fails after making the state. Unsaved objects leave the memory store,
    // the lock is released and the history can begin again.
    ~State() {
        if (pending > 0) git_mempack_reset(history->mempack);
        if (lockFd >= 0) ::close(lockFd);
        history->batchOpen = false;
    }
};

ConfigHistory::Batch::Batch(std::unique_ptr<State> state) : state_(std::move(state)) {}
ConfigHistory::Batch::~Batch() = default;

std::size_t ConfigHistory::Batch::Pending() const { return state_->pending; }

// Two locks apply: batchOpen within this process and flock between processes. The lock is tried
// every 20 ms until `wait` has passed, so a zero wait tries once. The branch's commit is read only
// once the lock is held.
std::unique_ptr<ConfigHistory::Batch> ConfigHistory::Begin(HistoryError& error, std::chrono::milliseconds wait) {
    error = {};
    Impl& h = *impl_;
    if (h.batchOpen) {
        error = Fail(HistoryFault::Busy, MessageId::HistoryBusy, {h.directory});
        return nullptr;
    }
    if (!h.StageInMemory()) {
        error = h.WriteFailure();
        return nullptr;
    }

    auto state = std::make_unique<Batch::State>();
    state->history = &h;
    // Set before any step that can fail; the state's destructor clears it on every early return.
    h.batchOpen = true;
    // Writers of this program take turns; the directory itself is the lock,
    // so nothing is left behind by one that crashed.
    state->lockFd = ::open(h.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (state->lockFd < 0) {
        error = Fail(HistoryFault::Files, MessageId::HistoryWriteFailed, {h.directory, FileErrorText(errno)});
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(state->lockFd, LOCK_EX | LOCK_NB) != 0) {
        // An interrupted try is repeated; any other error, or the deadline, is reported as busy.
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            error = Fail(HistoryFault::Busy, MessageId::HistoryBusy, {h.directory});
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Read under the lock, so no other writer of this program can move the branch between here and
    // Save. Both base and tip start from it.
    state->base = h.BranchTip(error);
    if (error) return nullptr;
    state->tip = state->base;
    return std::unique_ptr<Batch>(new Batch(std::move(state)));
}

// The text is the one the writer would produce. The configuration is passed on so that Count can
// use its lists instead of parsing the text again.
RecordResult ConfigHistory::Batch::Record(const RouterIdentity& router, const RouterConfiguration& configuration) {
    const std::string text = ConfigurationFileText(configuration.targets, configuration.routes, configuration.filters,
                                                   configuration.settings);
    return Stage(router, text, &configuration);
}

RecordResult ConfigHistory::Batch::Record(const RouterIdentity& router, std::string_view text) {
    return Stage(router, text, nullptr);
}

// Each call commits at most one file on top of the batch's newest commit, so later calls in the
// batch see earlier ones. An unchanged text returns without a commit and without an error.
RecordResult ConfigHistory::Batch::Stage(const RouterIdentity& router, std::string_view text,
                                         const RouterConfiguration* lists) {
    State& s = *state_;
    Impl& h = *s.history;
    git_repository* repo = h.repo.get();
    RecordResult result;
    result.file = HistoryFileName(router);
    if (result.file.empty()) {
        // The address is shown when the hardware text is empty or is 17 dashes.
        const std::string shown =
            router.hardware.empty() || router.hardware == std::string(17, '-') ? router.address : router.hardware;
        result.error = Fail(HistoryFault::UnknownRouter, MessageId::HistoryBadRouter, {shown});
        return result;
    }

    TreePtr tree;
    // The batch's tip, not the branch, so that changes staged earlier in this batch are the base
    // of this one.
    if (s.tip) {
        tree = h.TreeOf(*s.tip);
        if (!tree) {
            result.error = h.ReadFailure();
            return result;
        }
    }
    // Points into `tree`, so it stays valid only while `tree` lives, which lasts until the
    // function returns.
    const git_tree_entry* entry = tree ? git_tree_entry_byname(tree.get(), result.file.c_str()) : nullptr;
    // Staged at once (the text is hashed only once): a version already
    // stored is not stored again.
    git_oid blobId;
    // Writes the blob, or finds it already stored, and returns its hash. The hash is what is
    // compared against the current entry.
    if (git_blob_create_from_buffer(&blobId, repo, text.data(), text.size()) != 0) {
        result.error = h.WriteFailure();
        return result;
    }
    // Same content and a plain file mode means this version is already the newest, so nothing is
    // recorded.
    if (entry != nullptr && git_oid_equal(git_tree_entry_id(entry), &blobId) &&
        git_tree_entry_filemode(entry) == GIT_FILEMODE_BLOB)
        return result;

    // No entry under this file name yet, so this is the router's first version and counts against
    // empty lists.
    result.first = entry == nullptr;
    std::optional<std::string> previous;
    if (entry != nullptr) {
        previous = h.BlobText(*git_tree_entry_id(entry));
        if (!previous) {
            result.error = h.ReadFailure();
            return result;
        }
    }
    result.counts = Count(previous.value_or(std::string()), text, result.first, lists);
    const std::string message = CommitMessage(router, result.first, result.counts, result.subject);

    git_oid treeId;
    git_treebuilder* rawBuilder = nullptr;
    // Starts from the current tree, or from an empty one for the first commit, and inserts or
    // replaces only this router's file.
    bool ok = git_treebuilder_new(&rawBuilder, repo, tree.get()) == 0;
    const TreeBuilderPtr builder(rawBuilder);
    ok = ok && git_treebuilder_insert(nullptr, builder.get(), result.file.c_str(), &blobId, GIT_FILEMODE_BLOB) == 0 &&
         git_treebuilder_write(&treeId, builder.get()) == 0;
    git_tree* rawNewTree = nullptr;
    ok = ok && git_tree_lookup(&rawNewTree, repo, &treeId) == 0;
    const TreePtr newTree(rawNewTree);
    git_commit* rawParent = nullptr;
    ok = ok && (!s.tip || git_commit_lookup(&rawParent, repo, &*s.tip) == 0);
    const CommitPtr parent(rawParent);
    // Signatures are built only when every earlier step succeeded, since they read the environment
    // and the configuration.
    const SignaturePtr author = ok ? Signature(repo, "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL") : nullptr;
    const SignaturePtr committer = ok ? Signature(repo, "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL") : nullptr;
    ok = ok && author && committer;
    const git_commit* parents[] = {parent.get()};
    git_oid commitId;
    // No reference is updated here; the branch moves only in Save, and only if nothing else moved
    // it first.
    ok = ok && git_commit_create(&commitId, repo, nullptr, author.get(), committer.get(), nullptr, message.c_str(),
                                 newTree.get(), parent ? 1 : 0, parents) == 0;
    if (!ok) {
        result.error = h.WriteFailure();
        return result;
    }
    // Recorded only once every object exists, so a failed Stage leaves nothing extra for Save to
    // pack.
    s.staged.emplace_back(blobId, result.file);
    s.staged.emplace_back(treeId, std::string());
    s.staged.emplace_back(commitId, std::string());
    s.tip = commitId;
    ++s.pending;
    result.committed = true;
    result.commit = OidText(commitId);
    return result;
}

// Returns at once when nothing is pending. On failure the batch drops everything and starts again
// from its base. On success the base becomes the newest commit and later Records continue from it.
HistoryError ConfigHistory::Batch::Save() {
    State& s = *state_;
    Impl& h = *s.history;
    if (s.pending == 0) return {};
    git_repository* repo = h.repo.get();
    HistoryError error;

    // Whatever fails, the branch stays where it was and nothing staged remains.
    auto drop = [&] {
        git_mempack_reset(h.mempack);
        s.staged.clear();
        s.tip = s.base;
        s.pending = 0;
    };

    // One pack, written by libgit2 in this thread (it would start threads of
    // its own for the deltas of so few objects): the batch's objects, and
    // those of the small packs it takes in.
    git_packbuilder* rawBuilder = nullptr;
    // set_threads returns the number of threads it applied, so anything but 1 counts as a failure.
    bool ok = git_packbuilder_new(&rawBuilder, repo) == 0;
    const PackBuilderPtr builder(rawBuilder);
    ok = ok && git_packbuilder_set_threads(builder.get(), 1) == 1;
    // An object already on disk (a version come back) is not written twice:
    // libgit2 kept it out of the memory store.
    for (const auto& [id, name] : s.staged)
        if (h.mempack->exists(h.mempack, &id) != 0)
            ok = ok && git_packbuilder_insert(builder.get(), &id, name.empty() ? nullptr : name.c_str()) == 0;
    const fs::path packs = h.path / "objects" / "pack";
    // Chosen only when everything so far succeeded. An empty list just means this pack is written
    // alone.
    std::vector<SizedPack> combined = ok ? PacksToCombine(packs) : std::vector<SizedPack>();
    for (const SizedPack& pack : combined)
        if (!InsertPack(builder.get(), pack)) {
            // Someone else's changes to the packs: they stay as they are.
            combined.clear();
            break;
        }
    // Writes the pack and its index into objects/pack; libgit2 flushes them there, as set up in
    // EnsureLibrary.
    ok = ok && git_packbuilder_write(builder.get(), packs.c_str(), 0, nullptr, nullptr) == 0;
    if (!ok) {
        error = h.WriteFailure();
        drop();
        return error;
    }
    // The new pack, flushed, holds everything the combined ones did.
    std::error_code ignored;
    // Removed only after the new pack holds their objects; errors are ignored, and a pack left
    // behind just holds duplicates.
    for (const SizedPack& pack : combined) {
        fs::remove(pack.data, ignored);
        fs::remove(pack.index, ignored);
    }

    // The branch moves only from where this batch found it.
    git_reference* raw = nullptr;
    // With a base, the branch is moved only if it still points at the base. Without one, it is
    // created only if it does not exist yet, so a branch made meanwhile is not overwritten.
    const int rc =
        s.base ? git_reference_create_matching(&raw, repo, h.branch.c_str(), &*s.tip, 1, &*s.base, "kaldexctl: backup")
               : git_reference_create(&raw, repo, h.branch.c_str(), &*s.tip, 0, "kaldexctl: backup");
    const ReferencePtr moved(raw);
    if (rc != 0) {
        // A branch that changed, appeared or was locked meanwhile is reported as Moved. The packed
        // objects then stay on disk with no reference to them.
        error = rc == GIT_EMODIFIED || rc == GIT_EEXISTS || rc == GIT_ELOCKED
                    ? Fail(HistoryFault::Moved, MessageId::HistoryMovedMeanwhile, {h.directory})
                    : h.WriteFailure();
        drop();
    } else {
        // The same reset as in drop, except that base moves to the saved commit.
        git_mempack_reset(h.mempack);
        s.staged.clear();
        s.base = s.tip;
        s.pending = 0;
    }
    // Reopened whenever packs were combined, even if the branch did not move, since the old packs
    // are gone from disk.
    if (!combined.empty()) h.Reopen();
    return error;
}

// One batch for one text. Save runs only when a commit was made, and any error clears committed.
// The lock is released when the batch is destroyed on return.
RecordResult ConfigHistory::Record(const RouterIdentity& router, std::string_view text) {
    RecordResult result;
    std::unique_ptr<Batch> batch = Begin(result.error);
    if (!batch) return result;
    result = batch->Record(router, text);
    if (!result.error && result.committed) result.error = batch->Save();
    if (result.error) result.committed = false;
    return result;
}

// Like the text form, but the configuration's lists are also passed on for the counts.
RecordResult ConfigHistory::Record(const RouterIdentity& router, const RouterConfiguration& configuration) {
    RecordResult result;
    std::unique_ptr<Batch> batch = Begin(result.error);
    if (!batch) return result;
    result = batch->Record(router, configuration);
    if (!result.error && result.committed) result.error = batch->Save();
    if (result.error) result.committed = false;
    return result;
}

// ---- reading -------------------------------------------------------------------

std::optional<std::string> ConfigHistory::FindRouter(std::string_view router, HistoryError& error) const {
    error = {};
    const Impl& h = *impl_;
    const std::string shown(router);
    std::string_view name = router;
    // More than four characters are needed, so ".cfg" alone is kept as it stands and then fails as
    // a router name.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".cfg") name.remove_suffix(4);
    const std::optional<std::string> hardware = HardwareTextOf(name);
    const bool address = IsDottedAddress(name);
    if (!hardware && !address) {
        error = Fail(HistoryFault::UnknownRouter, MessageId::HistoryBadRouter, {shown});
        return std::nullopt;
    }
    const std::optional<git_oid> tip = h.BranchTip(error);
    if (error) return std::nullopt;
    const TreePtr tree = tip ? h.TreeOf(*tip) : nullptr;
    if (tip && !tree) {
        error = h.ReadFailure();
        return std::nullopt;
    }
    auto unknown = [&] {
        error = Fail(HistoryFault::UnknownRouter, MessageId::HistoryUnknownRouter, {h.directory, shown});
        return std::nullopt;
    };
    // A history without commits knows no router.
    if (!tree) return unknown();
    const std::string file = (hardware ? *hardware : std::string(name)) + ".cfg";
    if (git_tree_entry_byname(tree.get(), file.c_str()) != nullptr) return file;
    // A hardware name is only ever the file's own name, so the headers are not searched for it.
    if (hardware) return unknown();

    // A router found by the scan is filed by its hardware address; its header names the address.
    std::vector<std::string> holders;
    for (std::size_t i = 0; i < git_tree_entrycount(tree.get()); ++i) {
        const git_tree_entry* entry = git_tree_entry_byindex(tree.get(), i);
        const std::string entryName = git_tree_entry_name(entry);
        if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB || entryName.size() < 4 ||
            entryName.compare(entryName.size() - 4, 4, ".cfg") != 0)
            continue;
        const std::optional<std::string> text = h.BlobText(*git_tree_entry_id(entry));
        // A file whose text cannot be read is skipped, not reported.
        if (text && HeaderAddress(*text) == name) holders.push_back(entryName);
    }
    if (holders.size() == 1) return holders.front();
    if (holders.empty()) return unknown();
    std::string list;
    for (const std::string& holder : holders) list += (list.empty() ? "" : ", ") + holder;
    error = Fail(HistoryFault::UnknownRouter, MessageId::HistoryAmbiguousRouter, {std::string(name), list});
    return std::nullopt;
}

std::vector<HistoryEntry> ConfigHistory::Log(std::string_view router, HistoryError& error) const {
    // Newest first, one entry for each commit that added or changed the router's file. Commits
    // that leave the file as its first parent had it, or that lack the file, are skipped. Any
    // failure during the walk clears all entries and sets error.
    std::vector<HistoryEntry> entries;
    const Impl& h = *impl_;
    const std::optional<std::string> file = FindRouter(router, error);
    if (!file) return entries;
    const std::optional<git_oid> tip = h.BranchTip(error);
    if (error || !tip) return entries;

    git_revwalk* rawWalk = nullptr;
    bool ok = git_revwalk_new(&rawWalk, h.repo.get()) == 0;
    const WalkPtr walk(rawWalk);
    ok = ok && git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL) == 0 && git_revwalk_push(walk.get(), &*tip) == 0;
    if (!ok) {
        error = h.ReadFailure();
        return entries;
    }
    auto fileIn = [&](const git_commit* commit, git_oid& id) {
        git_tree* raw = nullptr;
        if (git_commit_tree(&raw, commit) != 0) return false;
        const TreePtr tree(raw);
        const git_tree_entry* entry = git_tree_entry_byname(tree.get(), file->c_str());
        if (entry == nullptr) return false;
        id = *git_tree_entry_id(entry);
        return true;
    };
    git_oid id;
    int rc = 0;
    while ((rc = git_revwalk_next(&id, walk.get())) == 0) {
        git_commit* rawCommit = nullptr;
        // Breaking here leaves rc at 0, which is not GIT_ITEROVER, so the walk is reported as a
        // read failure.
        if (git_commit_lookup(&rawCommit, h.repo.get(), &id) != 0) break;
        const CommitPtr commit(rawCommit);
        git_oid mine;
        if (!fileIn(commit.get(), mine)) continue;
        git_commit* rawParent = nullptr;
        if (git_commit_parentcount(commit.get()) > 0 && git_commit_parent(&rawParent, commit.get(), 0) != 0) break;
        const CommitPtr parent(rawParent);
        git_oid before;
        // Only the first parent is compared. A commit whose parent lacks the file counts as that
        // file's first version.
        if (parent && fileIn(parent.get(), before) && git_oid_equal(&before, &mine)) continue;

        HistoryEntry e;
        e.commit = OidText(id);
        // Seconds since the epoch, with the committer's offset from UTC in minutes.
        e.time = static_cast<std::int64_t>(git_commit_time(commit.get()));
        e.offsetMinutes = git_commit_time_offset(commit.get());
        const git_signature* author = git_commit_author(commit.get());
        e.author = author->name != nullptr ? author->name : "";
        e.email = author->email != nullptr ? author->email : "";
        const char* summary = git_commit_summary(commit.get());
        e.subject = summary != nullptr ? summary : "";
        const char* body = git_commit_body(commit.get());
        // Stays nullopt for bodies that do not read back as this program's counts, such as commits
        // made by hand.
        if (body != nullptr) e.counts = ParseCounts(body);
        entries.push_back(std::move(e));
    }
    if (rc != GIT_ITEROVER) {
        error = h.ReadFailure();
        entries.clear();
    }
    return entries;
}

namespace {

// The commit a revision names, as git reads it.
CommitPtr CommitAt(git_repository* repo, std::string_view revision) {
    // Empty text and text with a NUL inside are refused before the conversion to a C string. A
    // name that git resolves to a tag is peeled to its commit.
    if (revision.empty() || revision.find('\0') != std::string_view::npos) return nullptr;
    git_object* raw = nullptr;
    if (git_revparse_single(&raw, repo, std::string(revision).c_str()) != 0) return nullptr;
    const ObjectPtr object(raw);
    git_object* peeled = nullptr;
    if (git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT) != 0) return nullptr;
    return CommitPtr(reinterpret_cast<git_commit*>(peeled));
}

}  // namespace

// The full hexadecimal id of the commit that git's revision syntax names, such as "HEAD~2".
std::optional<std::string> ConfigHistory::Resolve(std::string_view revision, HistoryError& error) const {
    error = {};
    const CommitPtr commit = CommitAt(impl_->repo.get(), revision);
    if (!commit) {
        error = Fail(HistoryFault::UnknownRevision, MessageId::HistoryUnknownRevision,
                     {std::string(revision), impl_->directory});
        return std::nullopt;
    }
    return OidText(*git_commit_id(commit.get()));
}

// The file name is decided from the branch's newest tree and then looked up in the revision's
// tree. A router that the newest tree does not hold cannot be read at any revision.
std::optional<std::string> ConfigHistory::Read(std::string_view router, std::string_view revision,
                                               HistoryError& error) const {
    const Impl& h = *impl_;
    const std::optional<std::string> file = FindRouter(router, error);
    if (!file) return std::nullopt;
    const CommitPtr commit = CommitAt(h.repo.get(), revision);
    if (!commit) {
        error = Fail(HistoryFault::UnknownRevision, MessageId::HistoryUnknownRevision,
                     {std::string(revision), h.directory});
        return std::nullopt;
    }
    git_tree* raw = nullptr;
    if (git_commit_tree(&raw, commit.get()) != 0) {
        error = h.ReadFailure();
        return std::nullopt;
    }
    const TreePtr tree(raw);
    const git_tree_entry* entry = git_tree_entry_byname(tree.get(), file->c_str());
    // A missing file, or an entry that is not a blob, means the router had no version at that
    // revision.
    if (entry == nullptr || git_tree_entry_type(entry) != GIT_OBJECT_BLOB) {
        error = Fail(HistoryFault::UnknownRouter, MessageId::HistoryNoRouterAtRevision,
                     {std::string(revision), std::string(router)});
        return std::nullopt;
    }
    std::optional<std::string> text = h.BlobText(*git_tree_entry_id(entry));
    if (!text) error = h.ReadFailure();
    return text;
}

}  // namespace kaldex
