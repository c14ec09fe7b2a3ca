/*
 * Checks ConfigHistory, which keeps each router's configuration text as one file in a bare git
 * repository and commits a version whenever the text changes. CfgText turns a small Tables
 * description into a configuration text, so tests vary only target hosts, route matches, phone and
 * address. GitView opens the same repository through libgit2 to check branch, messages and tags on
 * its own, and ScopedEnv sets or clears environment variables for a scope. The fixture gives each
 * test a fresh history path under a temporary directory, a fake network database and fixed author
 * and committer variables. The tests cover creation, messages and change counts, log and reading
 * at revisions, router lookup, batches and packs, locking, author choice, refusal of foreign or
 * damaged directories and a check with the git command.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <git2.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/config_file_writer.h"
#include "config/text.h"
#include "config_file_support.h"
#include "session/history/config_history.h"

namespace kaldex {
namespace {

namespace fs = std::filesystem;
using test::AddRoute;
using test::AddTarget;
using test::FakeNetworkDatabase;
using test::ReadBytes;
using test::ScopedNetworkDatabase;
using test::TempDirectory;
using test::WriteBytes;

// Hardware address and IP address of two routers; A's hardware address names its file in the
// history.
const RouterIdentity kRouterA{"00-a0-f9-12-34-56", "192.168.0.10"};
const RouterIdentity kRouterB{"00-a0-f9-00-00-02", "192.168.0.11"};

// A router's tables by what tells their entries apart.
struct Tables {
    std::vector<std::string> targets;  // each target's host
    std::vector<std::string> routes;   // each route's match
    std::string phone = "0401111";     // the router's own number, in the header
    // Defaults to router A's address, so a Tables for router B has to set it.
    std::string address = "192.168.0.10";
};

// Only the fields in Tables vary. Every target gets the same phone, protocols, time, flags and
// password, every route the same netmask and gateway, and the default filter is always added, so
// each text has exactly one filter; that is why the first commit of kBase reports one new filter.
std::string CfgText(const Tables& t) {
    TargetList targets = MakeTargetList();
    for (const std::string& host : t.targets)
        AddTarget(targets, host.c_str(), "0402222", "ppp", "ppp", 70, 0, 0, 0, "user/pw", "");
    RouteList routes = MakeRouteList();
    for (const std::string& match : t.routes) AddRoute(routes, "255.255.255.0", match.c_str(), "10.0.0.1");
    FilterList filters = MakeFilterList();
    EnsureDefaultFilter(filters);
    RouterSettings settings{};
    CopyText(settings.address, t.address);
    CopyText(settings.netmask, "255.255.255.0");
    CopyText(settings.phoneNumber, t.phone);
    CopyText(settings.firmwareVersion, "4.12");
    return ConfigurationFileText(targets, routes, filters, settings);
}

// Two targets and three routes; the first commit's body counts them as 2 and 3 new entries.
const Tables kBase{{"10.0.0.1", "10.0.0.2"}, {"10.1.0.0", "10.2.0.0", "10.3.0.0"}};

// Every entry under the directory: kind, permissions and bytes.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    if (!fs::exists(dir)) return entries;
    if (!fs::is_directory(dir)) {
        entries[""] = ReadBytes(dir.string());
        return entries;
    }
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat info {};
        lstat(e.path().c_str(), &info);
        std::string value = std::to_string(info.st_mode);
        if (e.is_regular_file()) value += ":" + ReadBytes(e.path().string());
        entries[fs::relative(e.path(), dir).string()] = value;
    }
    return entries;
}

// Sets or unsets variables for a scope.
class ScopedEnv {
public:
    // Each variable's previous value, or its absence, is saved before it is set; a null value
    // unsets the variable.
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = getenv(name);
            saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            if (value != nullptr)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    // Puts each saved value back, or unsets a variable that was absent before the scope.
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A second look at the repository, as plain git has it.
struct GitView {
    // Initialises libgit2 for the view's lifetime, balanced by the shutdown in the destructor; a
    // failed open is recorded as a test failure and leaves repo null.
    explicit GitView(const std::string& dir) {
        git_libgit2_init();
        if (git_repository_open(&repo, dir.c_str()) != 0) ADD_FAILURE() << git_error_last()->message;
    }
    ~GitView() {
        for (git_commit* c : commits) git_commit_free(c);
        git_repository_free(repo);
        git_libgit2_shutdown();
    }
    // Resolves any revision git understands and peels it to a commit. The commit is kept in
    // commits and freed with the view, so the pointer stays valid until then; an unknown revision
    // returns null.
    git_commit* Commit(const std::string& rev) {
        git_object* object = nullptr;
        if (git_revparse_single(&object, repo, rev.c_str()) != 0) return nullptr;
        git_object* commit = nullptr;
        git_object_peel(&commit, object, GIT_OBJECT_COMMIT);
        git_object_free(object);
        commits.push_back(reinterpret_cast<git_commit*>(commit));
        return commits.back();
    }
    // An unknown revision gives an empty message.
    std::string Message(const std::string& rev) {
        git_commit* c = Commit(rev);
        return c != nullptr ? git_commit_message(c) : "";
    }
    // Hex id of refs/heads/main, or empty while that branch does not exist, as before the first
    // saved commit.
    std::string Branch() {
        git_reference* ref = nullptr;
        if (git_reference_lookup(&ref, repo, "refs/heads/main") != 0) return "";
        char text[GIT_OID_HEXSZ + 1];
        git_oid_tostr(text, sizeof text, git_reference_target(ref));
        git_reference_free(ref);
        return text;
    }
    // Writes the key into the repository's own configuration file, not into the user's or the
    // system's.
    void Config(const char* key, const char* value) {
        git_config* config = nullptr;
        git_repository_config(&config, repo);
        git_config* local = nullptr;
        git_config_open_level(&local, config, GIT_CONFIG_LEVEL_LOCAL);
        git_config_set_string(local, key, value);
        git_config_free(local);
        git_config_free(config);
    }
    // Copies are deleted because the destructor frees the repository and every kept commit; two
    // copies would free them twice.
    GitView(const GitView&) = delete;
    GitView& operator=(const GitView&) = delete;

    std::vector<git_commit*> commits;
    git_repository* repo = nullptr;
};

// The helpers without an error argument turn any error into a failed expectation, so a test can go
// on with the result.
class ConfigHistoryTest : public ::testing::Test {
protected:
    std::unique_ptr<ConfigHistory> Open(HistoryError& error) { return ConfigHistory::Open(dir_, error); }
    std::unique_ptr<ConfigHistory> Open() {
        HistoryError error;
        auto history = ConfigHistory::Open(dir_, error);
        EXPECT_FALSE(error) << error.message;
        return history;
    }
    RecordResult Record(ConfigHistory& history, const RouterIdentity& router, const std::string& text) {
        RecordResult result = history.Record(router, text);
        EXPECT_FALSE(result.error) << result.error.message;
        return result;
    }
    // The packs, each with its index and nothing else beside them.
    std::size_t Packs() const {
        const fs::path dir = dir_ + "/objects/pack";
        std::size_t packs = 0;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".pack") {
                ++packs;
                EXPECT_TRUE(fs::exists(fs::path(e.path()).replace_extension(".idx"))) << e.path();
            }
        EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())),
                  2 * packs);
        return packs;
    }

    // services_ is declared before database_, and temp_ before dir_, so each is built before the
    // member that uses it.
    FakeNetworkDatabase services_;
    ScopedNetworkDatabase database_{services_};
    // Fixed author and committer variables for every commit the fixture makes; EMAIL is unset for
    // the test and restored afterwards.
    ScopedEnv identity_{{"GIT_AUTHOR_NAME", "Anna Admin"},
                        {"GIT_AUTHOR_EMAIL", "anna@example.org"},
                        {"GIT_COMMITTER_NAME", "Carl Cron"},
                        {"GIT_COMMITTER_EMAIL", "carl@example.org"},
                        {"EMAIL", nullptr}};
    TempDirectory temp_;
    // The history directory does not exist yet; the first Open creates it.
    std::string dir_ = temp_.File("history");
};

// Open creates a bare repository with mode 0700, the marker in its configuration and HEAD on main;
// reopening reports Created as false, and an empty directory handed in is used as it is.
TEST_F(ConfigHistoryTest, FirstUseMakesAPrivateMarkedBareRepository) {
    std::unique_ptr<ConfigHistory> history = Open();
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->Created());
    struct stat info {};
    ASSERT_EQ(stat(dir_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);  // the versions hold passwords
    const std::string config = ReadBytes(dir_ + "/config");
    EXPECT_NE(config.find("bare = true"), std::string::npos) << config;
    EXPECT_NE(config.find("[kaldex]\n\thistory = 1"), std::string::npos) << config;
    EXPECT_EQ(ReadBytes(dir_ + "/HEAD"), "ref: refs/heads/main\n");
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp_.Path()), fs::directory_iterator()), 1);

    HistoryError error;
    // An empty history has no file for the router, so Log returns nothing and sets a message
    // naming the history and the router.
    EXPECT_TRUE(history->Log("00-a0-f9-12-34-56", error).empty());
    EXPECT_EQ(error.message,
              "Die Konfigurationshistorie " + dir_ + " enthält keine Sicherung des Routers 00-a0-f9-12-34-56.");

    history.reset();
    history = Open();
    ASSERT_TRUE(history);
    EXPECT_FALSE(history->Created());

    // An empty directory given keeps its permissions.
    const std::string empty = temp_.File("empty");
    // Only a directory the history creates gets mode 0700; an empty one handed in keeps its 0750.
    fs::create_directory(empty);
    chmod(empty.c_str(), 0750);
    ASSERT_TRUE(ConfigHistory::Open(empty, error)) << error.message;
    ASSERT_EQ(stat(empty.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
}

TEST_F(ConfigHistoryTest, OneCommitPerChangeWithCountsInSubjectAndBody) {
    std::unique_ptr<ConfigHistory> history = Open();
    ASSERT_TRUE(history);
    GitView git(dir_);

    // A router's first version commits with first set, is filed under its hardware address plus
    // .cfg, and moves main to the full 40-digit commit id.
    const RecordResult first = Record(*history, kRouterA, CfgText(kBase));
    EXPECT_TRUE(first.committed);
    EXPECT_TRUE(first.first);
    EXPECT_EQ(first.file, "00-a0-f9-12-34-56.cfg");
    EXPECT_EQ(first.commit.size(), 40u);
    EXPECT_EQ(first.commit, git.Branch());
    EXPECT_EQ(git.Message("HEAD"),
              "00-a0-f9-12-34-56 (192.168.0.10): erste Sicherung\n\n"
              "Verbindungsziele: 2 neu, 0 geändert, 0 gelöscht\n"
              "Routen: 3 neu, 0 geändert, 0 gelöscht\n"
              "Filter: 1 neu, 0 geändert, 0 gelöscht\n");

    // The same text again makes no commit: committed is false, the id is empty and main stays
    // where it was.
    const RecordResult same = Record(*history, kRouterA, CfgText(kBase));
    EXPECT_FALSE(same.committed);
    EXPECT_TRUE(same.commit.empty());
    EXPECT_EQ(git.Branch(), first.commit);

    // Each case builds on the one before: changed replaces the second target's host and adds a
    // fourth route, dropped removes that route again, and renumbered also changes the router's
    // phone number.
    Tables changed = kBase;
    changed.targets[1] = "10.0.0.9";
    changed.routes.push_back("10.4.0.0");
    Tables dropped = changed;
    dropped.routes.erase(dropped.routes.begin() + 3);
    Tables renumbered = dropped;
    renumbered.phone = "0409999";
    struct Case {
        const char* name;
        std::string text;
        ChangeCounts counts;
        std::string message;
    };
    // Counts are one triple per table in the body's order, added, changed and deleted, then a flag
    // for the settings. The subject sums them, so one changed target and one added route make 2. A
    // settings change alone gets its own subject and body line, and a text that differs only in a
    // comment still commits with every count zero.
    const Case cases[] = {
        {"a target changed and a route added",
         CfgText(changed),
         {{0, 1, 0}, {1, 0, 0}, {0, 0, 0}, false},
         "00-a0-f9-12-34-56 (192.168.0.10): 2 Änderungen\n\n"
         "Verbindungsziele: 0 neu, 1 geändert, 0 gelöscht\n"
         "Routen: 1 neu, 0 geändert, 0 gelöscht\n"
         "Filter: 0 neu, 0 geändert, 0 gelöscht\n"},
        {"a route deleted",
         CfgText(dropped),
         {{0, 0, 0}, {0, 0, 1}, {0, 0, 0}, false},
         "00-a0-f9-12-34-56 (192.168.0.10): 1 Änderung\n\n"
         "Verbindungsziele: 0 neu, 0 geändert, 0 gelöscht\n"
         "Routen: 0 neu, 0 geändert, 1 gelöscht\n"
         "Filter: 0 neu, 0 geändert, 0 gelöscht\n"},
        {"the router's number",
         CfgText(renumbered),
         {{}, {}, {}, true},
         "00-a0-f9-12-34-56 (192.168.0.10): Einstellungen geändert\n\n"
         "Verbindungsziele: 0 neu, 0 geändert, 0 gelöscht\n"
         "Routen: 0 neu, 0 geändert, 0 gelöscht\n"
         "Filter: 0 neu, 0 geändert, 0 gelöscht\n"
         "Einstellungen (Adresse, Netzmaske, Rufnummer, Firmware) geändert\n"},
        {"a comment only",
         CfgText(renumbered) + "# kommentar\n",
         {},
         "00-a0-f9-12-34-56 (192.168.0.10): Schreibweise geändert, Inhalt gleich\n\n"
         "Verbindungsziele: 0 neu, 0 geändert, 0 gelöscht\n"
         "Routen: 0 neu, 0 geändert, 0 gelöscht\n"
         "Filter: 0 neu, 0 geändert, 0 gelöscht\n"},
    };
    std::string previous = first.commit;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordResult result = Record(*history, kRouterA, c.text);
        EXPECT_TRUE(result.committed);
        EXPECT_FALSE(result.first);
        EXPECT_EQ(result.counts, c.counts);
        EXPECT_EQ(git.Message("HEAD"), c.message);
        // The result's subject is the message's first line, and a blank line follows it before the
        // body.
        EXPECT_EQ(result.subject + "\n\n", c.message.substr(0, result.subject.size() + 2));
        EXPECT_EQ(result.commit, git.Branch());
        // One commit on top of the one before.
        EXPECT_EQ(git_commit_parentcount(git.Commit("HEAD")), 1u);
        EXPECT_EQ(git.Message("HEAD~1"), git.Message(previous));
        previous = result.commit;
    }
}

// A version that does not read here (a host name without a name service) is
// counted by its lines.
TEST_F(ConfigHistoryTest, UnreadableVersionsAreCountedByLines) {
    std::unique_ptr<ConfigHistory> history = Open();
    ASSERT_TRUE(history);
    std::string text = CfgText(kBase);
    // The first target's host padded to its column width of 20; the replacement name is also 20
    // characters, so only the name changes.
    const std::string host = "10.0.0.1            ";
    ASSERT_NE(text.find(host), std::string::npos);
    // replace changes text in place and returns it, so before holds the altered text.
    const std::string before = text.replace(text.find(host), host.size(), "gateway.example.org ");
    Record(*history, kRouterA, before);
    Tables more = kBase;
    more.routes.push_back("10.9.0.0");
    std::string after = CfgText(more);
    after.replace(after.find(host), host.size(), "gateway.example.org ");
    const RecordResult result = Record(*history, kRouterA, after);
    // Counted line by line, the single added route line still comes out as exactly one new route.
    EXPECT_EQ(result.counts, (ChangeCounts{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, false}));
    EXPECT_EQ(result.subject, "00-a0-f9-12-34-56 (192.168.0.10): 1 Änderung");
}

TEST_F(ConfigHistoryTest, LogListsTheRoutersCommitsNewestFirst) {
    std::unique_ptr<ConfigHistory> history = Open();
    ASSERT_TRUE(history);
    Tables a2 = kBase;
    a2.routes.pop_back();
    Tables a3 = a2;
    a3.targets.push_back("10.0.0.3");
    a3.routes.push_back("10.5.0.0");
    Tables b = kBase;
    b.address = "192.168.0.11";
    // Router A commits three times because its repeated version makes no commit; router B's second
    // version matches its first, so B has one commit.
    const std::vector<std::pair<RouterIdentity, std::string>> steps = {
        {kRouterA, CfgText(kBase)}, {kRouterB, CfgText(b)},
        {kRouterA, CfgText(a2)},    {kRouterA, CfgText(a2)},  // unchanged
        {kRouterB, CfgText(b)},     {kRouterA, CfgText(a3)}};
    std::vector<RecordResult> a;
    for (const auto& [router, text] : steps) {
        RecordResult result = Record(*history, router, text);
        if (router.hardware == kRouterA.hardware && result.committed) a.push_back(result);
    }
    ASSERT_EQ(a.size(), 3u);

    HistoryError error;
    // The router is given with colons and capitals, another spelling of A's hardware address.
    const std::vector<HistoryEntry> log = history->Log("00:A0:F9:12:34:56", error);
    ASSERT_FALSE(error) << error.message;
    ASSERT_EQ(log.size(), 3u);
    const auto now = std::time(nullptr);
    for (std::size_t i = 0; i < log.size(); ++i) {
        // Log is newest first, so entry i matches the i-th commit counted from the end.
        const RecordResult& made = a[a.size() - 1 - i];
        EXPECT_EQ(log[i].commit, made.commit);
        EXPECT_EQ(log[i].subject, made.subject);
        ASSERT_TRUE(log[i].counts);
        EXPECT_EQ(*log[i].counts, made.counts);
        EXPECT_EQ(log[i].author, "Anna Admin");
        EXPECT_EQ(log[i].email, "anna@example.org");
        // Commit times are checked against the clock, with a minute's slack.
        EXPECT_LE(std::abs(log[i].time - now), 60);
    }
    // The newest version adds one target and one route to the one before, making 2 changes.
    EXPECT_EQ(log[0].subject, "00-a0-f9-12-34-56 (192.168.0.10): 2 Änderungen");
    EXPECT_EQ(log[2].subject, "00-a0-f9-12-34-56 (192.168.0.10): erste Sicherung");
    // Router B is found by its IP address, and its repeated version added no commit.
    EXPECT_EQ(history->Log("192.168.0.11", error).size(), 1u);
}

// A's three versions are followed by a commit for router B, so HEAD and HEAD~1 both hold A's third
// version. Read accepts short and full ids, tags and ancestry expressions.
TEST_F(ConfigHistoryTest, ReadAtAnyRevisionGitUnderstands) {
    std::unique_ptr<ConfigHistory> history = Open();
    ASSERT_TRUE(history);
    Tables v2 = kBase;
    v2.routes.pop_back();
    Tables v3 = v2;
    v3.targets.pop_back();
    const std::string texts[] = {CfgText(kBase), CfgText(v2), CfgText(v3)};
    std::vector<std::string> commits;
    for (const std::string& text : texts) commits.push_back(Record(*history, kRouterA, text).commit);
    Tables b = kBase;
    b.address = "192.168.0.11";
    Record(*history, kRouterB, CfgText(b));
    {
        // A tag a person sets with git.
        GitView git(dir_);
        // The view lives in its own scope, so it is closed before the history reads the tag; the
        // lightweight tag points at A's second commit.
        git_object* target = nullptr;
        ASSERT_EQ(git_revparse_single(&target, git.repo, commits[1].c_str()), 0);
        git_oid tag;
        ASSERT_EQ(git_tag_create_lightweight(&tag, git.repo, "vor-umbau", target, 0), 0);
        git_object_free(target);
    }

    struct Case {
        std::string revision;
        std::string expected;
    };
    const Case cases[] = {
        {"HEAD", texts[2]},     {"HEAD~1", texts[2]},  // router B's commit: A's file as it stood then
        {"HEAD~2", texts[1]},   {commits[0].substr(0, 7), texts[0]},
        {commits[1], texts[1]}, {"vor-umbau", texts[1]},
        {"main~3", texts[0]},
    };
    for (const Case& c : cases) {
        HistoryError error;
        const std::optional<std::string> text = history->Read("00-a0-f9-12-34-56", c.revision, error);
        ASSERT_TRUE(text) << c.revision << ": " << error.message;
        EXPECT_EQ(*text, c.expected) << c.revision;
    }

    struct Refusal {
        std::string router;
        std::string revision;
        HistoryFault fault;
        std::string message;
    };
    // Unknown names, an ancestor past the root and the empty revision give UnknownRevision. A
    // router missing from a valid revision, missing altogether, or given by a text that is no
    // address gives UnknownRouter, each with its own message.
    const Refusal refusals[] = {
        {"00-a0-f9-12-34-56", "nirgends", HistoryFault::UnknownRevision,
         "Die Version 'nirgends' gibt es in der Konfigurationshistorie " + dir_ + " nicht."},
        {"00-a0-f9-12-34-56", "HEAD~9", HistoryFault::UnknownRevision,
         "Die Version 'HEAD~9' gibt es in der Konfigurationshistorie " + dir_ + " nicht."},
        {"00-a0-f9-12-34-56", "", HistoryFault::UnknownRevision,
         "Die Version '' gibt es in der Konfigurationshistorie " + dir_ + " nicht."},
        {"192.168.0.11", commits[2], HistoryFault::UnknownRouter,
         "Die Version '" + commits[2] +
             "' der Konfigurationshistorie enthält keine Sicherung des Routers 192.168.0.11."},
        {"00-a0-f9-99-99-99", "HEAD", HistoryFault::UnknownRouter,
         "Die Konfigurationshistorie " + dir_ + " enthält keine Sicherung des Routers 00-a0-f9-99-99-99."},
        {"router-a", "HEAD", HistoryFault::UnknownRouter,
         "'router-a' ist weder eine Hardware-Adresse noch eine IP-Adresse eines Routers."},
    };
    for (const Refusal& r : refusals) {
        HistoryError error;
        EXPECT_FALSE(history->Read(r.router, r.revision, error)) << r.revision;
        EXPECT_EQ(error.fault, r.fault) << r.revision;
        EXPECT_EQ(error.message, r.message);
    }
    HistoryError error;
    // Resolve turns the tag into the full commit id.
    EXPECT_EQ(history->Resolve("vor-umbau", error), commits[1]);
}

// A router without a hardware address is filed under its IP address. Lookup accepts several
// spellings of a hardware address and the file name itself. An IP address shared by the newest
// versions of two routers is refused with both file names, and it becomes unique again once one
// router records a different address.
TEST_F(ConfigHistoryTest, RoutersAreFoundByAnyFormOfTheirAddresses) {
    std::unique_ptr<ConfigHistory> history = Open();
    ASSERT_TRUE(history);
    Record(*history, kRouterA, CfgText(kBase));
    Tables manual = kBase;
    manual.address = "10.7.0.1";
    // Added by hand: no hardware address, filed by its address.
    EXPECT_EQ(Record(*history, {"-----------------", "10.7.0.1"}, CfgText(manual)).file, "10.7.0.1.cfg");
    Tables twin = kBase;  // a second router that once had A's address
    Record(*history, {"00-a0-f9-00-00-03", "192.168.0.10"}, CfgText(twin));

    for (const char* form :
         {"00-a0-f9-12-34-56", "00:A0:F9:12:34:56", "00A0F9123456", "00a0.f912.3456", "00-a0-f9-12-34-56.cfg"}) {
        HistoryError error;
        EXPECT_EQ(history->FindRouter(form, error).value_or(error.message), "00-a0-f9-12-34-56.cfg") << form;
    }
    HistoryError error;
    EXPECT_EQ(history->FindRouter("10.7.0.1", error).value_or(error.message), "10.7.0.1.cfg");
    // Twelve digits with dots in an address's places are no hardware address.
    EXPECT_FALSE(history->FindRouter("192.168.100.101", error));
    EXPECT_EQ(error.message,
              "Die Konfigurationshistorie " + dir_ + " enthält keine Sicherung des Routers 192.168.100.101.");
    // A's address now also belongs to the second router's only version, so this lookup is
    // ambiguous.
    EXPECT_FALSE(history->FindRouter("192.168.0.10", error));
    EXPECT_EQ(error.message,
              "Die Adresse 192.168.0.10 gehört in der Konfigurationshistorie mehreren Routern "
              "(00-a0-f9-00-00-03.cfg, 00-a0-f9-12-34-56.cfg); geben Sie die Hardware-Adresse an.");
    Tables moved = kBase;
    moved.address = "192.168.0.12";
    Record(*history, {"00-a0-f9-00-00-03", "192.168.0.12"}, CfgText(moved));
    // The second router's newest version carries a new address, so the old address points to A
    // alone, even though an older version still holds it.
    EXPECT_EQ(history->FindRouter("192.168.0.10", error).value_or(error.message), "00-a0-f9-12-34-56.cfg");

    // Neither name is usable for a file.
    const RecordResult nameless = history->Record({"-----------------", "gateway"}, CfgText(kBase));
    EXPECT_EQ(nameless.error.message, "'gateway' ist weder eine Hardware-Adresse noch eine IP-Adresse eines Routers.");
}

// A batch stages commits without moving main, and Save writes them as one pack and moves the
// branch once, in recording order. A batch dropped without saving leaves branch and packs as they
// were, and Save refuses when main moved after Begin.
TEST_F(ConfigHistoryTest, ABatchIsOnePackAndOneMoveOfTheBranch) {
    std::unique_ptr<ConfigHistory> history = Open();
    ASSERT_TRUE(history);
    GitView git(dir_);
    HistoryError error;
    {
        std::unique_ptr<ConfigHistory::Batch> batch = history->Begin(error);
        ASSERT_TRUE(batch) << error.message;
        Tables b = kBase;
        b.address = "192.168.0.11";
        EXPECT_TRUE(batch->Record(kRouterA, CfgText(kBase)).committed);
        EXPECT_TRUE(batch->Record(kRouterB, CfgText(b)).committed);
        EXPECT_FALSE(batch->Record(kRouterA, CfgText(kBase)).committed);  // against the staged version
        // Two versions are staged; the third record matched the staged one and added nothing.
        EXPECT_EQ(batch->Pending(), 2u);
        EXPECT_EQ(git.Branch(), "");  // nothing before saving
        ASSERT_FALSE(batch->Save()) << error.message;
        EXPECT_EQ(batch->Pending(), 0u);
    }
    EXPECT_EQ(Packs(), 1u);
    // The newest commit is router B's, recorded after A's in the batch; the first 34 characters
    // are the subject's router part.
    EXPECT_EQ(git.Message("HEAD").substr(0, 34), "00-a0-f9-00-00-02 (192.168.0.11): ");
    EXPECT_EQ(git.Message("HEAD~1").substr(0, 34), "00-a0-f9-12-34-56 (192.168.0.10): ");
    // After saving, objects holds only the pack and info directories, with no loose objects.
    for (const auto& e : fs::directory_iterator(dir_ + "/objects"))
        EXPECT_TRUE(e.path().filename() == "pack" || e.path().filename() == "info") << e.path();  // nothing loose

    // Not saved: dropped.
    const std::string saved = git.Branch();
    {
        std::unique_ptr<ConfigHistory::Batch> batch = history->Begin(error);
        ASSERT_TRUE(batch) << error.message;
        Tables changed = kBase;
        changed.routes.clear();
        EXPECT_TRUE(batch->Record(kRouterA, CfgText(changed)).committed);
    }
    EXPECT_EQ(git.Branch(), saved);
    EXPECT_EQ(Packs(), 1u);
    // Recording kBase again makes no commit, so the dropped batch's version without routes never
    // reached the history.
    EXPECT_FALSE(Record(*history, kRouterA, CfgText(kBase)).committed);

    // The branch moved meanwhile (a person with git): nothing is written over it.
    std::unique_ptr<ConfigHistory::Batch> batch = history->Begin(error);
    ASSERT_TRUE(batch) << error.message;
    Tables changed = kBase;
    changed.targets.clear();
    EXPECT_TRUE(batch->Record(kRouterA, CfgText(changed)).committed);
    git_reference* ref = nullptr;
    // Forces main back one commit through libgit2, as someone using git would, after Begin and
    // before Save.
    ASSERT_EQ(git_reference_create(&ref, git.repo, "refs/heads/main", git_commit_id(git.Commit("HEAD~1")), 1, "reset"),
              0);
    git_reference_free(ref);
    const std::string moved = git.Branch();
    const HistoryError refused = batch->Save();
    // Save reports Moved and leaves main where it was moved to; the staged version is not written
    // over the other change.
    EXPECT_EQ(refused.fault, HistoryFault::Moved);
    EXPECT_EQ(refused.message, "Die Konfigurationshistorie " + dir_ +
                                   " wurde währenddessen von einem anderen Programm verändert; die neuen Versionen "
                                   "sind nicht eingetragen.");
    EXPECT_EQ(git.Branch(), moved);
}

// Every batch saved is a pack; the small ones are taken into a later one as
// they come, and every version stays readable.
TEST_F(ConfigHistoryTest, PacksStayFewAndWhole) {
    std::unique_ptr<ConfigHistory> history = Open();
    ASSERT_TRUE(history);
    std::vector<std::pair<std::string, std::string>> versions;  // commit, router A's text then
    std::string current;
    for (int i = 0; i < 30; ++i) {
        Tables t = kBase;
        // Now and then router A's version of three commits before comes back:
        // its file is on disk already.
        t.routes.push_back("10.100." + std::to_string(i % 6 == 5 ? i - 3 : i) + ".0");
        // Steps 0, 3 and so on up to 27 are router B's, making ten commits; the other twenty are
        // A's.
        const RouterIdentity& router = i % 3 == 0 ? kRouterB : kRouterA;
        t.address = router.address;
        const RecordResult result = Record(*history, router, CfgText(t));
        ASSERT_TRUE(result.committed);
        // router refers to one of the two constants, so comparing addresses tells which router
        // recorded.
        if (&router == &kRouterA) current = CfgText(t);
        // For each commit after A's first, this keeps A's file as it stood then, since a B commit
        // leaves A's latest text. Step 0 is B's and comes before any A text, so it is skipped.
        if (!current.empty()) versions.emplace_back(result.commit, current);
        EXPECT_LE(Packs(), 10u) << "after " << i + 1 << " commits";
    }
    for (const auto& [commit, text] : versions) {
        HistoryError error;
        EXPECT_EQ(history->Read("00-a0-f9-12-34-56", commit, error).value_or(error.message), text);
    }
    HistoryError error;
    // Twenty A versions and ten B versions, each one a change, give these log lengths.
    EXPECT_EQ(history->Log("00-a0-f9-12-34-56", error).size(), 20u);
    EXPECT_EQ(history->Log("00-a0-f9-00-00-02", error).size(), 10u);

    // Packs someone keeps (git's .keep) are never combined away.
    std::vector<fs::path> kept;
    // kept holds every file in the pack directory, .pack and .idx alike; the .keep goes beside the
    // first entry listed, and the directory iterator leaves that order open.
    for (const auto& e : fs::directory_iterator(dir_ + "/objects/pack")) kept.push_back(e.path());
    WriteBytes(fs::path(kept.front()).replace_extension(".keep").string(), "");
    for (int i = 0; i < 10; ++i) {
        Tables t = kBase;
        t.routes.push_back("10.200." + std::to_string(i) + ".0");
        ASSERT_TRUE(Record(*history, kRouterA, CfgText(t)).committed);
    }
    // Every file that existed before the .keep was written must still be there after the ten
    // further commits.
    for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

// A configuration given as lists is counted as its text would be.
TEST_F(ConfigHistoryTest, AConfigurationCountsAsItsText) {
    const std::string other = temp_.File("other");
    HistoryError error;
    std::unique_ptr<ConfigHistory> byLists = Open();
    std::unique_ptr<ConfigHistory> byText = ConfigHistory::Open(other, error);
    ASSERT_TRUE(byLists && byText);
    // Versions differ in route count, in an extra target whose layer-2 protocol is null, and in
    // whether the default filter is present.
    auto configuration = [](int routes, bool undefinedTarget, bool defaultRule) {
        RouterConfiguration c;
        AddTarget(c.targets, "10.0.0.1", "0402222", "ppp", "ppp", 70, 0, 0, 0, "user/pw", "");
        if (undefinedTarget) {
            AddTarget(c.targets, "10.0.0.2", "0402222", "ppp", "ppp", 70, 0, 0, 0, "", "");
            c.targets.ElementAt(2)->layer2 = nullptr;  // left out of the file
        }
        for (int i = 0; i < routes; ++i)
            AddRoute(c.routes, "255.255.255.0", ("10." + std::to_string(i) + ".0.0").c_str(), "10.0.0.1");
        if (defaultRule) EnsureDefaultFilter(c.filters);
        CopyText(c.settings.address, "192.168.0.10");
        return c;
    };
    const RouterConfiguration versions[] = {configuration(2, false, true), configuration(3, true, true),
                                            configuration(3, true, false), configuration(1, false, true)};
    for (const RouterConfiguration& c : versions) {
        const RecordResult lists = byLists->Record(kRouterA, c);
        const RecordResult text =
            byText->Record(kRouterA, ConfigurationFileText(c.targets, c.routes, c.filters, c.settings));
        EXPECT_EQ(lists.committed, text.committed);
        EXPECT_EQ(lists.counts, text.counts);
        EXPECT_EQ(lists.subject, text.subject);
    }
}

// One writer at a time, in this process and in others; a writer that dies
// (a crash) frees the history and leaves nothing of its batch.
TEST_F(ConfigHistoryTest, WritersTakeTurns) {
    std::unique_ptr<ConfigHistory> history = Open();
    ASSERT_TRUE(history);
    HistoryError error;
    {
        std::unique_ptr<ConfigHistory::Batch> batch = history->Begin(error);
        ASSERT_TRUE(batch);
        EXPECT_FALSE(history->Begin(error));
        EXPECT_EQ(error.fault, HistoryFault::Busy);
        EXPECT_EQ(error.message,
                  "Die Konfigurationshistorie " + dir_ + " wird gerade von einem anderen Programm geschrieben.");
    }

    // ready tells the parent the child's batch exists, and release keeps the child waiting until
    // the parent closes its write end.
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child closes its copy of release's write end, so closing the parent's copy gives the
        // child's read end-of-file.
        close(release[1]);
        HistoryError childError;
        auto own = ConfigHistory::Open(dir_, childError);
        auto batch = own ? own->Begin(childError) : nullptr;
        if (batch) batch->Record(kRouterA, CfgText(kBase));
        char byte = batch ? 1 : 0;
        if (write(ready[1], &byte, 1) != 1 || read(release[0], &byte, 1) < 0) _exit(2);
        // _exit skips destructors, so the batch is neither saved nor destroyed, and only the end
        // of the process frees the history.
        _exit(batch ? 0 : 1);  // without saving
    }
    close(release[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 1);
    // A 50 ms wait is not enough while the child still holds its batch.
    EXPECT_FALSE(history->Begin(error, std::chrono::milliseconds(50)));
    EXPECT_EQ(error.fault, HistoryFault::Busy);
    // Closing the write end lets the child's read return and the child exit.
    close(release[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(ready[0]);
    close(ready[1]);

    // With the child gone, a zero wait is enough, and first shows the child's staged version never
    // reached the history.
    std::unique_ptr<ConfigHistory::Batch> batch = history->Begin(error, std::chrono::milliseconds(0));
    ASSERT_TRUE(batch) << error.message;
    EXPECT_TRUE(batch->Record(kRouterA, CfgText(kBase)).first);
}

// The environment variables come first. With the author variables unset, the repository's user
// settings supply name and address, though the committer address variable still wins for the
// committer; with nothing set, a default name at this machine's host name is used for both.
TEST_F(ConfigHistoryTest, AuthorFromTheVariablesThenGitsConfigurationThenADefault) {
    // The buffer is zeroed and gethostname may fill one byte less than its size, so the name
    // always ends in a zero byte.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    // No user or system configuration of the machine running the test.
    git_libgit2_init();
    // Pointing libgit2's system, XDG and global search paths at the temporary directory hides the
    // machine's own git configuration.
    for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL})
        git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, temp_.Path().c_str());

    struct Case {
        const char* name;
        std::function<void(GitView&)> configure;
        std::initializer_list<std::pair<const char*, const char*>> env;
        std::string author;
        std::string committer;
    };
    const Case cases[] = {
        {"variables", nullptr, {}, "Anna Admin <anna@example.org>", "Carl Cron <carl@example.org>"},
        {"configuration",
         [](GitView& git) {
             git.Config("user.name", "Gerda Git");
             git.Config("user.email", "gerda@example.org");
         },
         {{"GIT_AUTHOR_NAME", nullptr},
          {"GIT_AUTHOR_EMAIL", nullptr},
          {"GIT_COMMITTER_NAME", nullptr},
          {"GIT_COMMITTER_EMAIL", "cron@example.org"}},
         "Gerda Git <gerda@example.org>",
         "Gerda Git <cron@example.org>"},
        {"nothing",
         nullptr,
         {{"GIT_AUTHOR_NAME", nullptr},
          {"GIT_AUTHOR_EMAIL", nullptr},
          {"GIT_COMMITTER_NAME", nullptr},
          {"GIT_COMMITTER_EMAIL", nullptr}},
         std::string("kaldexctl <kaldexctl@") + host + ">",
         std::string("kaldexctl <kaldexctl@") + host + ">"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses its own history directory.
        const std::string dir = temp_.File("history" + std::to_string(n++));
        HistoryError error;
        // The first Open creates the history; the repository configuration is written with the
        // history closed, and the history is then opened again.
        ASSERT_TRUE(ConfigHistory::Open(dir, error)) << error.message;
        if (c.configure) {
            GitView git(dir);
            c.configure(git);
        }
        auto history = ConfigHistory::Open(dir, error);
        ASSERT_TRUE(history) << error.message;
        // The variables change only after opening, so it is Record, not Open, that picks them up.
        const ScopedEnv env(c.env);
        ASSERT_TRUE(history->Record(kRouterA, CfgText(kBase)).committed);
        GitView git(dir);
        git_commit* commit = git.Commit("HEAD");
        const git_signature* author = git_commit_author(commit);
        const git_signature* committer = git_commit_committer(commit);
        EXPECT_EQ(std::string(author->name) + " <" + author->email + ">", c.author);
        EXPECT_EQ(std::string(committer->name) + " <" + committer->email + ">", c.committer);
    }
    // The search paths go back to libgit2's defaults, and the init above is balanced.
    for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL})
        git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, nullptr);
    git_libgit2_shutdown();
}

// What is not our whole history is refused and left exactly as it was.
TEST_F(ConfigHistoryTest, RefusesWhatIsNotOursOrBroken) {
    git_libgit2_init();
    // Builds a setup that first makes a real history with one commit, closes it and then applies
    // the damage.
    auto ours = [this](const std::function<void()>& damage) {
        return [this, damage] {
            {
                auto history = Open();
                ASSERT_TRUE(history);
                Record(*history, kRouterA, CfgText(kBase));
            }
            damage();
        };
    };
    // Makes a repository that is not the history's own: bare or with a working tree, optionally
    // marked with the history key, plus a file of its own.
    auto initialise = [this](bool bare, bool marked) {
        git_repository* repo = nullptr;
        ASSERT_EQ(git_repository_init(&repo, dir_.c_str(), bare ? 1 : 0), 0);
        if (marked) {
            git_config* config = nullptr;
            git_repository_config(&config, repo);
            git_config* local = nullptr;
            git_config_open_level(&local, config, GIT_CONFIG_LEVEL_LOCAL);
            git_config_set_int32(local, "kaldex.history", 1);
            git_config_free(local);
            git_config_free(config);
        }
        git_repository_free(repo);
        WriteBytes(dir_ + "/notes.txt", "eigene Notizen\n");
    };
    const std::string notEmpty =
        "Das Verzeichnis " + dir_ + " ist nicht leer und keine Konfigurationshistorie; es bleibt unverändert.";
    const std::string foreign = "Das Verzeichnis " + dir_ +
                                " ist ein git-Repository, aber keine Konfigurationshistorie von kaldexctl; es bleibt "
                                "unverändert.";
    const std::string corrupt = "Die Konfigurationshistorie " + dir_ + " ist beschädigt und bleibt unverändert:\n";

    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string message;  // a prefix for damage, which libgit2's text follows
    };
    const Case cases[] = {
        {"files of someone else",
         [this] {
             fs::create_directory(dir_);
             WriteBytes(dir_ + "/router.cfg", "# eine Sicherung\n");
         },
         notEmpty},
        {"a file", [this] { WriteBytes(dir_, "kein Verzeichnis\n"); },
         "Die Konfigurationshistorie " + dir_ +
             " kann nicht angelegt werden:\nein Teil des Pfades ist kein Verzeichnis"},
        {"a bare repository without the mark", [&] { initialise(true, false); }, foreign},
        {"a working tree, even marked", [&] { initialise(false, true); }, foreign},
        {"a newer format", ours([this] {
             std::string config = ReadBytes(dir_ + "/config");
             // "history = 1" is eleven characters long; only the format number changes.
             config.replace(config.find("history = 1"), 11, "history = 2");
             WriteBytes(dir_ + "/config", config);
         }),
         "Die Konfigurationshistorie " + dir_ +
             " hat das Format 2, das dieses Programm nicht kennt; sie bleibt unverändert."},
        {"HEAD truncated", ours([this] { WriteBytes(dir_ + "/HEAD", ""); }), corrupt},
        {"HEAD detached", ours([this] { WriteBytes(dir_ + "/HEAD", std::string(40, 'a') + "\n"); }),
         corrupt + "HEAD nennt keinen Zweig."},
        {"objects removed", ours([this] { fs::remove_all(dir_ + "/objects"); }), corrupt},
        {"packs removed", ours([this] {
             fs::remove_all(dir_ + "/objects/pack");
             fs::create_directory(dir_ + "/objects/pack");
         }),
         corrupt},
        {"configuration garbled",
         ours([this] { WriteBytes(dir_ + "/config", ReadBytes(dir_ + "/config") + "[kaldex\n"); }), corrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        c.setup();
        const auto before = Snapshot(dir_);
        HistoryError error;
        EXPECT_FALSE(Open(error));
        EXPECT_EQ(error.fault, HistoryFault::Refused);
        // Every message must start with the case's text.
        EXPECT_EQ(error.message.substr(0, c.message.size()), c.message);
        // Apart from the plain damage prefix, messages are compared whole.
        if (c.message != corrupt) {
            EXPECT_EQ(error.message, c.message);
        }
        EXPECT_EQ(Snapshot(dir_), before);
    }
    git_libgit2_shutdown();
}

// Plain git reads what was written, and finds nothing wrong with it.
TEST_F(ConfigHistoryTest, PlainGitReadsIt) {
    // Skipped where the git command is missing.
    if (system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
    std::unique_ptr<ConfigHistory> history = Open();
    ASSERT_TRUE(history);
    Tables v2 = kBase;
    v2.routes.pop_back();
    Record(*history, kRouterA, CfgText(kBase));
    // Packs combined by this program, and a version that came back.
    for (int i = 0; i < 8; ++i) {
        Tables t = kBase;
        // Targets cycle through five hosts, so steps 5 to 7 bring back earlier versions whose
        // files are already stored; each step still differs from the one before and commits.
        t.targets.push_back("10.0.1." + std::to_string(i % 5));
        Record(*history, kRouterA, CfgText(t));
    }
    // Nine commits left fewer than nine packs, so packs were combined.
    ASSERT_LT(Packs(), 9u);
    Record(*history, kRouterA, CfgText(v2));
    // Returns the command's output when it exits with 0, otherwise the status followed by the
    // output, so a failure shows up in the expectation.
    auto run = [](const std::string& command) {
        std::string out;
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        std::size_t n = 0;
        while (pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        const int status = pipe != nullptr ? pclose(pipe) : -1;
        return status == 0 ? out : "exit " + std::to_string(status) + ": " + out;
    };
    const std::string git = "git -C '" + dir_ + "' ";
    // fsck and verify-pack print nothing when they find no fault.
    EXPECT_EQ(run(git + "fsck --strict --no-progress 2>&1"), "");
    for (const auto& e : fs::directory_iterator(dir_ + "/objects/pack"))
        if (e.path().extension() == ".idx") {
            EXPECT_EQ(run("git verify-pack '" + e.path().string() + "' 2>&1"), "");
        }
    EXPECT_EQ(run(git + "show HEAD:00-a0-f9-12-34-56.cfg"), CfgText(v2));
    const std::string log = run(git + "log --format=%s -- 00-a0-f9-12-34-56.cfg");
    // The newest version drops one target and one route from the one before, which gives the
    // 2-change subject.
    const std::string newest = "00-a0-f9-12-34-56 (192.168.0.10): 2 Änderungen\n";
    EXPECT_EQ(log.substr(0, newest.size()), newest);
    // Ten commits touched the file: the first, eight more and the last.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 10);
    // The git command reads the marker that the history wrote into its configuration.
    EXPECT_EQ(run(git + "config kaldex.history"), "1\n");
}

}  // namespace
}  // namespace kaldex
