// kaldexctl as a program against velmond-sim over real UDP on loopback: the
// simulator runs in this process and is polled while kaldexctl runs as a
// child; its traffic log shows what went over the wire.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/demo_routers.h"
#include "sim/firmware.h"
#include "sim/simulator.h"
#include "sim/state_store.h"
#include "support/local_name_server.h"
#include "transport/posix_socket.h"

// The parent's environment is read from here when the child's environment is built.
extern char** environ;

namespace kaldex {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The demo routers on addresses of their own.
constexpr sim::Address kHamburg = 0x7F000A02u;  // 127.0.10.2, no password
constexpr sim::Address kBremen = 0x7F000A03u;   // 127.0.10.3, password "geheim"
// These are the text forms of the two addresses above, compared with the tool's printed output.
const std::string kHamburgText = "127.0.10.2";
const std::string kBremenText = "127.0.10.3";

// status stays -1 when the spawn fails or the child ends by a signal; out and err hold the child's
// two output streams.
struct CtlRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Called between polls while kaldexctl runs, with its process id.
using Watcher = std::function<void(pid_t child)>;

// SIGINT once, after the time.
Watcher InterruptAfter(std::chrono::milliseconds after) {
    // The clock starts when the watcher is created, which happens just before Ctl starts the
    // child.
    const auto start = std::chrono::steady_clock::now();
    return [start, after, sent = false](pid_t child) mutable {
        if (sent || std::chrono::steady_clock::now() - start < after) return;
        kill(child, SIGINT);
        sent = true;
    };
}

// SIGINT `count` times, the first once `when` holds, the others 300 ms
// apart (so that the kernel never folds two into one).
Watcher InterruptWhen(std::function<bool()> when, int count) {
    return
        [when = std::move(when), count, sent = 0, last = std::chrono::steady_clock::time_point()](pid_t child) mutable {
            const auto now = std::chrono::steady_clock::now();
            // when() is only asked until the first signal has gone. With count 2, the second
            // signal follows at least 300 ms after the first; after count signals, nothing more
            // happens.
            if (sent == count || (sent == 0 && !when()) || (sent > 0 && now - last < 300ms)) return;
            kill(child, SIGINT);
            ++sent;
            last = now;
        };
}

// Each test gets a fresh directory and a simulator on loopback. The simulator only runs while Ctl
// polls it, so the routers answer nothing between runs.
class KaldexctlOverUdp : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run in parallel apart.
        dir = fs::temp_directory_path() / ("kaldexctl-e2e-" + std::to_string(::getpid()));
        // This removes whatever an earlier run with the same process id left behind.
        fs::remove_all(dir);
        fs::create_directories(dir / "backups");
        fs::create_directories(dir / "firmware");
        // Routers() is called from SetUp and not from the constructor, so a subclass override
        // takes effect.
        simulator = std::make_unique<sim::Simulator>(Routers());
        std::string error;
        ASSERT_TRUE(simulator->Start(error)) << error;
    }
    // Hamburg and Bremen, with the traffic log.
    virtual sim::SimulatorOptions Routers() {
        sim::SimulatorOptions options;
        options.routers = {sim::DemoRouters()[0], sim::DemoRouters()[1]};
        options.addresses = {kHamburg, kBremen};
        // Every datagram is logged into traffic, which Received later searches; the log grows over
        // all runs of a test.
        options.trafficLog = &traffic;
        // The delay is read once, here, so a subclass must set replyDelayMs in its constructor for
        // it to count.
        options.network.delayMs = replyDelayMs;
        return options;
    }
    void TearDown() override {
        // The simulator is destroyed before its directory is removed.
        simulator.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Runs kaldexctl with the test's settings, polling the routers meanwhile
    // and calling the watcher between polls.
    CtlRun Ctl(std::vector<std::string> arguments, std::vector<std::string> environment = {}, Watcher watch = nullptr) {
        std::vector<std::string> all = {KALDEXCTL_PATH, "--firmware-dir", (dir / "firmware").string()};
        // Giving the address and netmask keeps the tool from working out its own address; one test
        // clears this flag to check that path.
        if (giveAddress) all.insert(all.end(), {"--ip", "127.0.0.1", "--netmask", "255.0.0.0"});
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers point into the strings of all, which must not change until the spawn.
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A profile inside the test directory, which usually does not exist, keeps the user's own
        // profile out of the run.
        environment.push_back("KALDEX_PROFILE=" + (dir / "none.ini").string());
        std::vector<std::string> env;
        // The test's own values replace inherited ones (getenv takes the first).
        const auto overridden = [&](const std::string& entry) {
            // The name keeps its '=', so "KALDEX_PASSWORD=" does not also match a longer name with
            // the same start.
            const std::string name = entry.substr(0, entry.find('=') + 1);
            return std::any_of(environment.begin(), environment.end(),
                               [&](const std::string& own) { return own.rfind(name, 0) == 0; });
        };
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("KALDEX_", 0) != 0 && !overridden(*e)) env.emplace_back(*e);
        env.insert(env.end(), environment.begin(), environment.end());
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        // /dev/full as outputTo makes every write to standard output fail.
        const fs::path out = outputTo.empty() ? dir / "out.txt" : outputTo;
        const fs::path err = dir / "err.txt";
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // With standard input on /dev/null, a prompt reads end of file instead of waiting.
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t child = 0;
        CtlRun run;
        // A failed spawn returns status -1 and empty output.
        if (posix_spawn(&child, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) return run;
        posix_spawn_file_actions_destroy(&files);
        const auto start = std::chrono::steady_clock::now();
        int status = 0;
        for (;;) {
            // The routers only answer while polled, so the loop polls in 10 ms steps and checks
            // the child without blocking.
            simulator->Poll(10ms);
            if (waitpid(child, &status, WNOHANG) == child) break;
            if (watch) watch(child);
            // After 60 s the child is killed, then waited for so that it does not stay a zombie,
            // and the test fails.
            if (std::chrono::steady_clock::now() - start > 60s) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                ADD_FAILURE() << "kaldexctl did not end";
                break;
            }
        }
        // Let the routers see what was sent last (the log-out).
        for (int i = 0; i < 5; ++i) simulator->Poll(10ms);
        // A child ended by a signal gives -1; the exit status 130 of an interrupted run is one the
        // tool returns itself.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Output sent to outputTo is not read back.
        run.out = outputTo.empty() ? ReadFile(out) : std::string();
        run.err = ReadFile(err);
        return run;
    }

    static std::string ReadFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // WriteEntry requests the routers have received so far.
    int WriteEntries() const { return Received("WriteEntry"); }

    // Counts datagrams of a command that reached the routers.
    int Received(const char* command) const {
        // A line counts only if it is an incoming datagram and names the command with a blank on
        // each side, so "Close" does not count a longer name that starts with it.
        int count = 0;
        std::istringstream lines(traffic.str());
        for (std::string line; std::getline(lines, line);)
            if (line.find(" in ") != std::string::npos &&
                line.find(std::string(" ") + command + " ") != std::string::npos)
                ++count;
        return count;
    }

    // Subclasses set this before SetUp; later changes go through simulator->Network().
    int replyDelayMs = 0;
    bool giveAddress = true;  // --ip and --netmask for loopback
    fs::path dir;
    // Output sent to a path set here is not read back.
    fs::path outputTo;  // standard output of the next runs; empty: a file read back
    // Nothing clears the log except an explicit str(""), so counts cover every run so far in the
    // test.
    std::ostringstream traffic;
    std::unique_ptr<sim::Simulator> simulator;
};

TEST_F(KaldexctlOverUdp, ScanListsEveryRouterOnceAsJson) {
    const CtlRun run = Ctl({"--json", "scan"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json list = nlohmann::json::parse(run.out);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["address"], kHamburgText);
    // The fixed hardware address of the first demo router.
    EXPECT_EQ(list[0]["hardware"], "00-80-12-4e-00-01");
    // Nobody is logged in to the router after the scan.
    EXPECT_TRUE(list[0]["holder"].is_null());
    EXPECT_EQ(list[1]["address"], kBremenText);
}

// With NameResolve on and a name server that never answers, or says "no
// such name" 50 ms late, the commands that print routers end in bounded
// time, each router with its address.
class NamesOverUdp : public KaldexctlOverUdp {
protected:
    struct Timed {
        CtlRun run;
        std::chrono::steady_clock::duration took;
    };
    Timed Resolving(const test::LocalNameServer& server, std::vector<std::string> arguments) {
        // The profile is rewritten on each call; it turns on name resolution, and --profile is
        // placed first so that the tool reads it.
        std::ofstream(dir / "names.ini") << "[Settings]\nNameResolve=1\n";
        arguments.insert(arguments.begin(), {"--profile", (dir / "names.ini").string()});
        const auto start = std::chrono::steady_clock::now();
        // The address of the local name server reaches the child only through this variable, since
        // inherited KALDEX_ variables are dropped.
        CtlRun run = Ctl(arguments, {"KALDEX_NAME_SERVERS=" + server.Spec()});
        // The time includes the spawn, the run and the five polls after it.
        return {run, std::chrono::steady_clock::now() - start};
    }
    // A scan takes 3 s, the names at most 3 s more; the old tool gave up after 10 s.
    static constexpr auto kBound = 9s;
};

TEST_F(NamesOverUdp, ANameServerThatNeverAnswersLeavesTheAddresses) {
    // This server takes queries and never answers them.
    const test::LocalNameServer silent(test::LocalNameServer::Mode::Silent);
    ASSERT_TRUE(silent.Running());
    const Timed scan = Resolving(silent, {"scan"});
    ASSERT_EQ(scan.run.status, 0) << scan.run.err;
    // "-" is printed where a router has no holder.
    EXPECT_EQ(scan.run.out, "00-80-12-4e-00-01  127.0.10.2  -\n00-80-12-4e-00-02  127.0.10.3  -\n");
    EXPECT_LT(scan.took, kBound);
    // At least one query shows that the tool did ask for names and then gave up in time.
    EXPECT_GT(silent.Queries(), 0) << "the names were asked for";

    const Timed json = Resolving(silent, {"--json", "scan"});
    ASSERT_EQ(json.run.status, 0) << json.run.err;
    const nlohmann::json list = nlohmann::json::parse(json.run.out);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["address"], kHamburgText);
    EXPECT_EQ(list[1]["address"], kBremenText);
    EXPECT_LT(json.took, kBound);

    const Timed overview = Resolving(silent, {"overview"});
    ASSERT_EQ(overview.run.status, 0) << overview.run.err;
    EXPECT_EQ(overview.run.out.rfind("00-80-12-4e-00-01  127.0.10.2  firmware ", 0), 0u) << overview.run.out;
    // The overview runs a query of its own, so it gets three seconds more.
    EXPECT_LT(overview.took, kBound + 3s);  // the overview's own query on top

    const Timed show = Resolving(silent, {"show", "00-80-12-4e-00-01"});
    ASSERT_EQ(show.run.status, 0) << show.run.err;
    EXPECT_NE(show.run.out.find("Routing_Data:"), std::string::npos);
    EXPECT_LT(show.took, kBound);
}

TEST_F(NamesOverUdp, ANameThatComesIsPrintedAndNoSuchNameLeavesTheAddress) {
    // Every answer 50 ms late: Hamburg's a name, Bremen's "no such name".
    const test::LocalNameServer late(test::LocalNameServer::Mode::Table, 50ms, {{kHamburgText, "hamburg.test"}});
    // All checks below would be meaningless if the server failed to start.
    ASSERT_TRUE(late.Running());
    const Timed json = Resolving(late, {"--json", "scan"});
    ASSERT_EQ(json.run.status, 0) << json.run.err;
    const nlohmann::json list = nlohmann::json::parse(json.run.out);
    ASSERT_EQ(list.size(), 2u);
    // An answered name replaces the address in the JSON, while a "no such name" answer leaves the
    // address.
    EXPECT_EQ(list[0]["address"], "hamburg.test");
    EXPECT_EQ(list[1]["address"], kBremenText);
    EXPECT_LT(json.took, kBound);

    const Timed overview = Resolving(late, {"overview"});
    ASSERT_EQ(overview.run.status, 0) << overview.run.err;
    EXPECT_EQ(overview.run.out.rfind("00-80-12-4e-00-01  hamburg.test  firmware ", 0), 0u) << overview.run.out;
    EXPECT_NE(overview.run.out.find("\n00-80-12-4e-00-02  127.0.10.3  firmware "), std::string::npos);
}

TEST_F(KaldexctlOverUdp, BackupWritesOnlyWhatChangedAndShowPrintsTheSameFile) {
    // The password opens Bremen; Hamburg asks for none.
    const CtlRun first = Ctl({"backup", "--all", "--dir", (dir / "backups").string()}, {"KALDEX_PASSWORD=geheim"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("00-80-12-4e-00-01  127.0.10.2  new"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("00-80-12-4e-00-02  127.0.10.3  new"), std::string::npos) << first.out;
    const fs::path hamburg = dir / "backups" / "00-80-12-4e-00-01.cfg";
    // The time of the first write is kept, so the test can show that an unchanged backup does not
    // touch the file.
    const auto written = fs::last_write_time(hamburg);

    const CtlRun show = Ctl({"show", kHamburgText});
    ASSERT_EQ(show.status, 0) << show.err;
    // Show prints exactly what backup writes, byte for byte.
    EXPECT_EQ(show.out, ReadFile(hamburg));

    const CtlRun second = Ctl({"backup", kHamburgText, "--dir", (dir / "backups").string()});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("unchanged"), std::string::npos) << second.out;
    EXPECT_EQ(fs::last_write_time(hamburg), written);

    // A route deleted on the router: the next backup says so.
    std::string file = ReadFile(hamburg);
    const std::size_t routes = file.find("Routing_Data:");
    ASSERT_NE(routes, std::string::npos);
    // Restore a file without the first route; then the backup has changed.
    std::istringstream lines(file);
    std::string edited;
    bool inRoutes = false, dropped = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Routing_Data:", 0) == 0) inRoutes = true;
        if (line.rfind("Filter_Data:", 0) == 0) inRoutes = false;
        // In the route section, the first line that is neither empty, nor a comment, nor a header
        // with a ':' is the first route, and it is dropped.
        if (inRoutes && !dropped && !line.empty() && line[0] != '#' && line.find(':') == std::string::npos) {
            dropped = true;
            continue;
        }
        // getline strips the newline, so it is added back; a last line without a newline gains
        // one.
        edited += line + "\n";
    }
    ASSERT_TRUE(dropped);
    std::ofstream(dir / "edited.cfg") << edited;

    // diff and a dry run send nothing.
    const CtlRun diff = Ctl({"--json", "diff", kHamburgText, (dir / "edited.cfg").string()});
    // Exit status 1 means the file and the router differ.
    EXPECT_EQ(diff.status, 1) << diff.err;
    EXPECT_FALSE(nlohmann::json::parse(diff.out)["routes"].empty());
    const CtlRun dry = Ctl({"restore", "--dry-run", kHamburgText, (dir / "edited.cfg").string()});
    EXPECT_EQ(dry.status, 0) << dry.err;
    // The count covers every run so far, so both diff and the dry run sent no WriteEntry.
    EXPECT_EQ(WriteEntries(), 0);

    // With n routes before, dropping the first moves n-1 up by one slot and empties the last, so n
    // writes are expected.
    const std::size_t routesBefore = simulator->RouterAt(0).Flash().routes.size();
    const CtlRun restore = Ctl({"restore", kHamburgText, (dir / "edited.cfg").string()});
    ASSERT_EQ(restore.status, 0) << restore.err;
    // The routes moved up by one and the last slot went: one request per changed slot.
    EXPECT_EQ(WriteEntries(), static_cast<int>(routesBefore));
    // Status 0 means the router now matches the file.
    EXPECT_EQ(Ctl({"diff", kHamburgText, (dir / "edited.cfg").string()}).status, 0);

    const CtlRun third = Ctl({"backup", kHamburgText, "--dir", (dir / "backups").string()});
    EXPECT_NE(third.out.find("changed"), std::string::npos) << third.out;
    // The new backup equals the edited file, so the file the test built is in the form that show
    // writes.
    EXPECT_EQ(ReadFile(hamburg), edited);
}

TEST_F(KaldexctlOverUdp, TheHistoryKeepsEachChangeAndRollsTheRouterBack) {
    const std::string history = (dir / "history").string();
    const fs::path credentials = dir / "credentials";
    // Each line names a hardware address and its password; lines starting with '#' are comments.
    std::ofstream(credentials) << "# Bremen alone has a password\n00-80-12-4e-00-02 geheim\n";
    // The mode is 0600; adding group read later makes the tool refuse the file.
    fs::permissions(credentials, fs::perms::owner_read | fs::perms::owner_write);
    const std::vector<std::string> all = {"backup", "--all",         "--history",
                                          history,  "--credentials", credentials.string()};

    // A dry run tells what would be recorded and makes nothing, neither
    // where the history would be nor in the empty directory made for it.
    std::vector<std::string> dry = all;
    dry.push_back("--dry-run");
    const CtlRun planned = Ctl(dry);
    ASSERT_EQ(planned.status, 0) << planned.err;
    // "-" stands where a commit id would be, since a dry run records nothing.
    EXPECT_NE(planned.out.find("00-80-12-4e-00-02  127.0.10.3  new  -"), std::string::npos) << planned.out;
    EXPECT_FALSE(fs::exists(history));
    fs::create_directory(history);
    // With the directory now present, the dry run still prints the same plan and writes nothing
    // into it.
    EXPECT_EQ(Ctl(dry).out, planned.out);
    EXPECT_TRUE(fs::is_empty(history));

    // The credentials file's password, not a wrong one from the environment.
    std::vector<std::string> json = all;
    json.insert(json.begin(), "--json");
    // The wrong password in the environment must not win over the credentials file for Bremen.
    const CtlRun first = Ctl(json, {"KALDEX_PASSWORD=falsch"});
    ASSERT_EQ(first.status, 0) << first.err;
    const nlohmann::json made = nlohmann::json::parse(first.out);
    ASSERT_EQ(made.size(), 2u) << first.out;
    for (const nlohmann::json& router : made) {
        EXPECT_EQ(router["result"], "new");
        // A new backup reports a commit id 40 characters long.
        EXPECT_EQ(router["commit"].get<std::string>().size(), 40u);
    }
    const CtlRun again = Ctl(json);
    ASSERT_EQ(again.status, 0) << again.err;
    for (const nlohmann::json& router : nlohmann::json::parse(again.out)) {
        // A second backup of unchanged routers makes no commit, which null shows.
        EXPECT_EQ(router["result"], "unchanged");
        EXPECT_TRUE(router["commit"].is_null());
    }

    // A change on the router is one commit; diff and restore --rev go back.
    const std::string before = Ctl({"show", kHamburgText}).out;
    std::string edited = before;
    // The trailing blank keeps longer addresses that start the same from matching; nine characters
    // are replaced.
    const std::size_t gateway = edited.find("10.3.0.1 ");
    ASSERT_NE(gateway, std::string::npos);
    edited.replace(gateway, 9, "10.3.0.9 ");
    std::ofstream(dir / "edited.cfg") << edited;
    // Restoring the edited file makes one change on the router, and the backup after it records
    // it.
    ASSERT_EQ(Ctl({"restore", kHamburgText, (dir / "edited.cfg").string()}).status, 0);
    const CtlRun changed = Ctl({"backup", kHamburgText, "--history", history});
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_NE(changed.out.find("00-80-12-4e-00-01  127.0.10.2  changed  "), std::string::npos) << changed.out;

    // The hardware address is also accepted in colon form with capital letters.
    const CtlRun log = Ctl({"log", "00:80:12:4E:00:01", "--history", history, "--json"});
    ASSERT_EQ(log.status, 0) << log.err;
    const nlohmann::json versions = nlohmann::json::parse(log.out);
    // The newest version comes first, so the change is at index 0 and the first backup at index 1.
    ASSERT_EQ(versions.size(), 2u) << log.out;
    EXPECT_EQ(versions[0]["subject"], "00-80-12-4e-00-01 (127.0.10.2): 1 Änderung");
    EXPECT_EQ(versions[1]["subject"], "00-80-12-4e-00-01 (127.0.10.2): erste Sicherung");
    const std::string earlier = versions[1]["commit"];

    // Status 1: the router still has the changed gateway, which differs from the first backup.
    EXPECT_EQ(Ctl({"diff", kHamburgText, "--history", history, "--rev", earlier}).status, 1);
    // The abbreviated id of the earlier version is enough to restore it.
    const CtlRun rollback = Ctl({"restore", kHamburgText, "--history", history, "--rev", earlier.substr(0, 10)});
    ASSERT_EQ(rollback.status, 0) << rollback.err;
    EXPECT_EQ(Ctl({"show", kHamburgText}).out, before);
    // HEAD~1 is the first backup, which the router matches again after the rollback.
    EXPECT_EQ(Ctl({"diff", kHamburgText, "--history", history, "--rev", "HEAD~1"}).status, 0);

    // Refusals: a version that is not there, a history that is not there,
    // and a credentials file others may read.
    const CtlRun unknown = Ctl({"diff", kHamburgText, "--history", history, "--rev", "HEAD~9"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err,
              "kaldexctl: Die Version 'HEAD~9' gibt es in der Konfigurationshistorie " + history + " nicht.\n");
    fs::create_directory(dir / "empty");
    // A directory that does not exist and an empty one are both refused with status 5.
    for (const fs::path& none : {dir / "nowhere", dir / "empty"}) {
        const CtlRun missing = Ctl({"log", kHamburgText, "--history", none.string()});
        EXPECT_EQ(missing.status, 5);
        EXPECT_EQ(missing.err, "kaldexctl: Die Konfigurationshistorie " + none.string() + " gibt es nicht.\n");
    }
    // Asking for a log in an empty directory creates nothing in it.
    EXPECT_TRUE(fs::is_empty(dir / "empty"));
    // Adding group read gives mode 0640, which the error message quotes.
    fs::permissions(credentials, fs::perms::group_read, fs::perm_options::add);
    const CtlRun open = Ctl(all);
    EXPECT_EQ(open.status, 5);
    EXPECT_NE(open.err.find("(Modus 0640)"), std::string::npos) << open.err;
}

// Without --ip, and with a profile that has no address to use, the local
// address is the one the route to the router leaves from (loopback here);
// where there is none to take, the user is told to give --ip, never the
// port message.
TEST_F(KaldexctlOverUdp, WithoutAnAddressTheRouteToTheRouterGivesOne) {
    // This output, made with the address given, is the reference for the runs without one.
    const std::string expected = Ctl({"show", kHamburgText}).out;
    ASSERT_FALSE(expected.empty());
    giveAddress = false;
    // First an empty profile, then one whose address is 0.0.0.0.
    for (const char* profile : {"", "[Settings]\nIpAddress=0.0.0.0\nNetMask=255.255.255.0\n"}) {
        SCOPED_TRACE(profile);
        // none.ini is the profile every run is pointed to.
        std::ofstream(dir / "none.ini") << profile;
        const CtlRun shown = Ctl({"show", kHamburgText});
        EXPECT_EQ(shown.status, 0) << shown.err;
        EXPECT_EQ(shown.out, expected);
    }
    const CtlRun none = Ctl({"--ip", "0.0.0.0", "show", kHamburgText});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err,
              "kaldexctl: Die eigene IP-Adresse ist nicht bekannt: das Profil nennt keine, und weder eine Route noch "
              "eine eindeutige Netzwerkschnittstelle führt zu den Routern. Geben Sie sie mit --ip ADRESSE an.\n");
    // Traffic is never cleared in this test, so no run at all sent a Scan.
    EXPECT_EQ(Received("Scan"), 0);
}

TEST_F(KaldexctlOverUdp, RefusalsAndBadInputHaveTheirExitStatus) {
    const CtlRun wrong = Ctl({"show", kBremenText}, {"KALDEX_PASSWORD=falsch"});
    // Status 3 is a refused log-in.
    EXPECT_EQ(wrong.status, 3);
    EXPECT_EQ(wrong.err, "kaldexctl: Falsches Paßwort - Öffnen nicht möglich\n");
    EXPECT_EQ(Ctl({"show", kBremenText}).status, 3);  // no password to give: refused, not hung
    // A name that cannot be resolved is bad input, status 2, as is an unknown command.
    EXPECT_EQ(Ctl({"show", "kein.router.invalid"}).status, 2);
    EXPECT_EQ(Ctl({"frobnicate"}).status, 2);

    std::ofstream(dir / "broken.cfg") << "Routing_Data:\n";
    const CtlRun broken = Ctl({"restore", kHamburgText, (dir / "broken.cfg").string()});
    // A file that cannot be read as a configuration is status 5, and nothing is written.
    EXPECT_EQ(broken.status, 5);
    EXPECT_EQ(broken.err, "kaldexctl: Lesefehler in Zeile 1, Spalte 1.\nUngültiges Zeilenformat!\n");
    EXPECT_EQ(WriteEntries(), 0);
    // The router is free after every failure.
    EXPECT_EQ(simulator->RouterAt(0).Holder(), 0u);
    EXPECT_EQ(simulator->RouterAt(1).Holder(), 0u);

    // Another program of ours has the port: the second one says so and stops,
    // rather than binding too and losing every answer to the first.
    PosixUdpSocket window;  // 0.0.0.0:1532, as the window binds it
    // The socket listens in this process, so the child's bind fails, with status 4 and the system
    // error in brackets.
    ASSERT_EQ(window.Open(1532), 0) << window.LastError();
    const CtlRun second = Ctl({"scan"});
    EXPECT_EQ(second.status, 4);
    EXPECT_EQ(second.err,
              "kaldexctl: Der für die Kommunikation benötigte TCP/IP-Port konnte nicht zugeordet werden (98)!\n");
}

TEST_F(KaldexctlOverUdp, ACallSeenInTheStatusAndCountedInTheAccounting) {
    // This sets up a call on channel 1, which the status watch below should see.
    ASSERT_EQ(Ctl({"connect", kHamburgText, "1"}).status, 0);
    // The call stays up after the log-out and connects within about three
    // seconds; the watch ends with the interrupt.
    const CtlRun watch = Ctl({"--json", "status", "--watch", kHamburgText}, {}, InterruptAfter(6000ms));
    EXPECT_EQ(watch.status, 0) << watch.err;
    std::istringstream reports(watch.out);
    std::string last;
    // The watch prints one JSON line per report, and only the last one is checked.
    for (std::string line; std::getline(reports, line);) last = line;
    ASSERT_FALSE(last.empty()) << watch.err;
    const nlohmann::json report = nlohmann::json::parse(last);
    EXPECT_EQ(report["channels"][0]["stateName"], "connected");
    EXPECT_EQ(report["channels"][0]["phone"], "0421556677");
    EXPECT_EQ(report["channels"][1]["stateName"], "free");
    // The interrupted watch logged out: the router has no holder.
    EXPECT_EQ(simulator->RouterAt(0).Holder(), 0u);  // the interrupted watch logged out

    const CtlRun csv = Ctl({"accounting", "--format", "csv", kHamburgText});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
              "host,phone,chargeUnits,callsOut,callsIn,packetsOut,packetsIn,bytesOut,bytesIn");
    // The row gives the partner, the number, one charge unit and one outgoing call.
    EXPECT_EQ(csv.out.find("\n10.2.0.1,0421556677,1,1,0,") != std::string::npos, true) << csv.out;

    EXPECT_EQ(Ctl({"disconnect", kHamburgText, "1"}).status, 0);
    // Channel 3 does not exist, and channel 99 below is out of range as well; both are bad input,
    // status 2.
    EXPECT_EQ(Ctl({"disconnect", kHamburgText, "3"}).status, 2);
    EXPECT_EQ(Ctl({"connect", kHamburgText, "99"}).status, 2);
}

TEST_F(KaldexctlOverUdp, OverviewAndOneStatusReportShowTheCall) {
    ASSERT_EQ(Ctl({"connect", kHamburgText, "1"}).status, 0);
    // Exactly one connect request reached the router.
    EXPECT_EQ(Received("Connect"), 1);

    const CtlRun overview = Ctl({"--json", "overview"});
    ASSERT_EQ(overview.status, 0) << overview.err;
    const nlohmann::json list = nlohmann::json::parse(overview.out);
    ASSERT_EQ(list.size(), 2u) << overview.out;
    const nlohmann::json& hamburg = list[0];
    EXPECT_EQ(hamburg["address"], kHamburgText);
    EXPECT_EQ(hamburg["answered"], true);
    EXPECT_EQ(hamburg["firmware"], simulator->RouterAt(0).Flash().firmware);
    EXPECT_EQ(hamburg["dChannel"], "DSS1");
    EXPECT_EQ(hamburg["lineType"], "dial-up");
    // Channel 1 carries the call, while channel 2 below is all null and free.
    EXPECT_NE(hamburg["channels"][0]["stateName"], "free");
    EXPECT_EQ(hamburg["channels"][0]["partner"], "10.2.0.1");  // dotted, never a host name
    EXPECT_EQ(hamburg["channels"][0]["phone"], "0421556677");
    EXPECT_EQ(hamburg["channels"][1],
              (nlohmann::json{{"partner", nullptr}, {"phone", nullptr}, {"state", 0}, {"stateName", "free"}}));
    EXPECT_EQ(list[1]["answered"], true);
    EXPECT_EQ(list[1]["dChannel"], "1TR6");
    // The only log-in so far was the connect run's, so the overview opened no router.
    EXPECT_EQ(Received("OpenRequest"), 1);  // the overview logs in nowhere

    // Without --watch: the first report, then the stream is stopped before the log-out.
    const CtlRun status = Ctl({"status", kHamburgText});
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out.rfind("B1 ", 0), 0u) << status.out;
    EXPECT_NE(status.out.find(" 0421556677 10.2.0.1 "), std::string::npos) << status.out;
    // Exactly one line, the first report.
    EXPECT_EQ(std::count(status.out.begin(), status.out.end(), '\n'), 1) << status.out;
    EXPECT_EQ(Received("StatusOn"), 1);
    // The stream was turned on and off once, and the router is free afterwards.
    EXPECT_EQ(Received("StatusOff"), 1);
    EXPECT_EQ(simulator->RouterAt(0).Holder(), 0u);
}

TEST_F(KaldexctlOverUdp, SettingsChangeExactlyWhatIsAsked) {
    const CtlRun netmask = Ctl({"settings", kHamburgText, "--netmask", "255.255.0.0"});
    ASSERT_EQ(netmask.status, 0) << netmask.err;
    // Only the settings were written, and the password was left alone.
    EXPECT_EQ(Received("WriteSettings"), 1);
    EXPECT_EQ(Received("SetPassword"), 0);
    EXPECT_EQ(simulator->RouterAt(0).Flash().netmask, 0xFFFF0000u);

    // The new password is read from a file, ending in a newline.
    std::ofstream(dir / "new-password") << "neu\n";
    const CtlRun password = Ctl({"settings", kBremenText, "--new-password-file", (dir / "new-password").string()},
                                {"KALDEX_PASSWORD=geheim"});
    ASSERT_EQ(password.status, 0) << password.err;
    EXPECT_EQ(Received("SetPassword"), 1);
    // The count is still 1 from the netmask change, so the password change wrote no settings.
    EXPECT_EQ(Received("WriteSettings"), 1);  // the password alone
    // After the change, the old password is refused and the new one opens the router.
    EXPECT_EQ(Ctl({"show", kBremenText}, {"KALDEX_PASSWORD=geheim"}).status, 3);
    EXPECT_EQ(Ctl({"show", kBremenText}, {"KALDEX_PASSWORD=neu"}).status, 0);

    EXPECT_EQ(Ctl({"settings", kHamburgText, "--netmask", "255.0.0"}).status, 2);
    // The invalid mask was refused before anything was sent.
    EXPECT_EQ(Received("WriteSettings"), 1);  // nothing sent for a bad value
}

TEST_F(KaldexctlOverUdp, FirmwareIsLoadedWithABackupFirstAndTheConfigurationKept) {
    std::string error;
    // Writes a firmware file for version 4.20 into the firmware directory given to every run.
    ASSERT_TRUE(sim::WriteFirmwareFile(dir / "firmware" / "fw_dss1.4.20", sim::FirmwareRecipe{"4.20", true}, error))
        << error;
    // The target count is kept to show that the download keeps the configuration.
    const std::size_t targets = simulator->RouterAt(0).Flash().targets.size();
    // The backup made before a download goes below XDG_DATA_HOME, here inside the test directory.
    const std::vector<std::string> data = {"XDG_DATA_HOME=" + (dir / "data").string()};
    // No file for 9.99 exists, so the run ends with status 5.
    EXPECT_EQ(Ctl({"firmware", kHamburgText, "--version", "9.99"}, data).status, 5);

    const CtlRun run = Ctl({"--json", "firmware", kHamburgText, "--version", "4.20"}, data);
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json identity = nlohmann::json::parse(run.out);
    EXPECT_EQ(identity["firmware"], "4.20");
    EXPECT_EQ(identity["address"], kHamburgText);
    EXPECT_NE(run.err.find("100%"), std::string::npos);  // progress as plain percentages
    // The JSON names the backup file, which must exist.
    EXPECT_TRUE(fs::exists(identity["backup"].get<std::string>()));
    EXPECT_EQ(simulator->RouterAt(0).Flash().firmware, "4.20");
    // The number of targets is the same as before the download.
    EXPECT_EQ(simulator->RouterAt(0).Flash().targets.size(), targets);
    EXPECT_EQ(Ctl({"show", kHamburgText}).status, 0);  // the router is back and free
}

// ------------------------------------------------ bad input

// The German texts the table below expects, with their inserts.
const std::map<std::string, std::string> kBadInputTexts = {
    {"commandMissing", "Es fehlt der Befehl. Die Befehle nennt kaldexctl --help."},
    {"unknownCommand", "Unbekannter Befehl 'frobnicate'. Die Befehle nennt kaldexctl --help."},
    {"routerMissing", "Es fehlt die Angabe ROUTER. Hilfe: kaldexctl show --help"},
    {"placeMissing", "backup braucht --dir VERZEICHNIS oder --history VERZEICHNIS."},
    {"fileOrVersion", "diff braucht entweder DATEI oder --history VERZEICHNIS mit --rev VERSION."},
    {"unexpected", "Die Angabe '--frob' ist hier nicht vorgesehen. Hilfe: kaldexctl show --help"},
    {"valueMissing", "Die Option --profile verlangt einen Wert. Hilfe: kaldexctl scan --help"},
    {"format", "Der Wert 'xml' ist für --format nicht zulässig; erlaubt: text, csv, json."},
    {"channel", "Der Wert '3' ist für CHANNEL nicht zulässig; erlaubt: 1, 2."},
    {"lineType", "Der Wert 'ISDN' ist für --line-type nicht zulässig; erlaubt: 1TR6, DSS1, FV64S, FVS01, FVS02."},
    {"exclusive", "Der Wert 'ja' ist für --exclusive nicht zulässig; erlaubt: on, off."},
    {"backupNeeds", "Der Befehl backup braucht ROUTER... oder --all."},
    {"profileMissing",
     "Die Profildatei '@/kein.ini' kann nicht gelesen werden: Datei oder Verzeichnis nicht vorhanden."},
    {"profileDirectory", "Die Profildatei '@' kann nicht gelesen werden: das ist ein Verzeichnis."},
    {"profileDevice",
     "Die Profildatei '/dev/zero' kann nicht gelesen werden: das ist keine gewöhnliche Datei, sondern eine FIFO "
     "oder ein Gerät."},
    {"ipShort", "Der Wert '1.2.3' für --ip ist weder eine IP-Adresse noch ein bekannter Rechnername."},
    {"ipName", "Der Wert 'kein.rechner.invalid' für --ip ist weder eine IP-Adresse noch ein bekannter Rechnername."},
    {"netmaskShort", "Der Wert '1.2.3' für --netmask ist keine IP-Adresse."},
    {"netmaskGarbage", "Der Wert 'garbage' für --netmask ist keine IP-Adresse."},
    {"localMaskGaps",
     "Die Netzmaske 255.0.255.0 ist ungültig: ihre Einsen müssen lückenlos vorne stehen, wie in 255.255.255.0."},
    {"passwordFifo",
     "Die Paßwortdatei '@/fifo' kann nicht gelesen werden: das ist keine gewöhnliche Datei, sondern eine FIFO oder "
     "ein Gerät."},
    {"passwordDevice",
     "Die Paßwortdatei '/dev/null' kann nicht gelesen werden: das ist keine gewöhnliche Datei, sondern eine FIFO "
     "oder ein Gerät."},
    {"passwordDirectory", "Die Paßwortdatei '@' kann nicht gelesen werden: das ist ein Verzeichnis."},
    {"passwordMissing",
     "Die Paßwortdatei '@/kein-passwort' kann nicht gelesen werden: Datei oder Verzeichnis nicht vorhanden."},
    {"newPasswordFifo",
     "Die Paßwortdatei '@/fifo' kann nicht gelesen werden: das ist keine gewöhnliche Datei, sondern eine FIFO oder "
     "ein Gerät."},
    {"maskGaps",
     "Die Netzmaske 255.0.255.0 ist ungültig: ihre Einsen müssen lückenlos vorne stehen, wie in 255.255.255.0."},
    {"maskZero", "Die Netzmaske 0.0.0.0 ist ungültig: 0.0.0.0 und 255.255.255.255 beschreiben kein Netz."},
    {"maskAll", "Die Netzmaske 255.255.255.255 ist ungültig: 0.0.0.0 und 255.255.255.255 beschreiben kein Netz."},
    {"zero", "Die Adresse 0.0.0.0 kann kein Router haben."},
    {"broadcast", "Die Adresse 255.255.255.255 ist eine Rundsendeadresse; kein Router kann sie haben."},
    {"multicast", "Die Adresse 224.0.0.1 ist eine Multicast-Adresse; kein Router kann sie haben."},
    {"reserved", "Die Adresse 240.1.2.3 liegt im reservierten Bereich ab 240.0.0.0; kein Router kann sie haben."},
    {"loopbackBroadcast",
     "Die Adresse 127.255.255.255 ist die Rundsendeadresse ihres Netzes (Netzmaske 255.0.0.0); kein Router kann "
     "sie haben."},
    {"loopbackNetwork",
     "Die Adresse 127.0.0.0 ist die Adresse des Netzes selbst (Netzmaske 255.0.0.0); kein Router kann sie haben."},
    {"localNetwork",
     "Die Adresse 10.1.2.0 ist die Adresse des Netzes selbst (Netzmaske 255.255.255.0); kein Router kann sie "
     "haben."},
    {"newNetwork",
     "Die Adresse 10.1.2.255 ist die Rundsendeadresse ihres Netzes (Netzmaske 255.255.255.0); kein Router kann "
     "sie haben."},
    {"backupDir",
     "Das Verzeichnis '@/eine-datei/sicherungen' kann nicht benutzt werden: ein Teil des Pfades ist kein "
     "Verzeichnis."},
    {"restoreMissing", "Die Datei '@/keine.cfg' kann nicht gelesen werden: Datei oder Verzeichnis nicht vorhanden."},
};

// Each bad input ends with its exit status and its one German message; the
// routers hear nothing unless the row says so. "@" stands for the test's
// directory, in arguments and texts.
TEST_F(KaldexctlOverUdp, BadInputGetsItsMessageAndExitStatus) {
    // The FIFO is used as a password file that can never be read.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer, ever
    // A regular file used as a directory in a path.
    std::ofstream(dir / "eine-datei") << "x\n";
    // The netmask before the cases, compared at the end to show that no case changed it.
    const std::uint32_t netmask = simulator->RouterAt(0).Flash().netmask;
    // sends defaults to false; only a row that sets it may reach the routers.
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* text;
        bool sends = false;
    } cases[] = {
        {{}, 2, "commandMissing"},
        {{"frobnicate"}, 2, "unknownCommand"},
        {{"show"}, 2, "routerMissing"},
        {{"backup", kHamburgText}, 2, "placeMissing"},
        {{"diff", kHamburgText, "--rev", "HEAD~1"}, 2, "fileOrVersion"},
        {{"show", kHamburgText, "--frob"}, 2, "unexpected"},
        {{"scan", "--profile"}, 2, "valueMissing"},
        {{"accounting", kHamburgText, "--format", "xml"}, 2, "format"},
        {{"disconnect", kHamburgText, "3"}, 2, "channel"},
        {{"firmware", kHamburgText, "--version", "4.20", "--line-type", "ISDN"}, 2, "lineType"},
        {{"settings", kHamburgText, "--exclusive", "ja"}, 2, "exclusive"},
        {{"backup", "--dir", "@"}, 2, "backupNeeds"},
        {{"--profile", "@/kein.ini", "scan"}, 5, "profileMissing"},
        {{"scan", "--profile", "@"}, 5, "profileDirectory"},
        {{"scan", "--profile", "/dev/zero"}, 5, "profileDevice"},
        {{"--ip", "1.2.3", "scan"}, 2, "ipShort"},
        {{"scan", "--ip", "kein.rechner.invalid"}, 2, "ipName"},
        {{"scan", "--netmask", "1.2.3"}, 2, "netmaskShort"},
        {{"--netmask", "garbage", "scan"}, 2, "netmaskGarbage"},
        {{"--netmask", "255.0.255.0", "overview"}, 2, "localMaskGaps"},
        {{"--password-file", "@/fifo", "show", kBremenText}, 5, "passwordFifo"},
        {{"show", kBremenText, "--password-file", "/dev/null"}, 5, "passwordDevice"},
        {{"show", kBremenText, "--password-file", "@"}, 5, "passwordDirectory"},
        {{"show", kBremenText, "--password-file", "@/kein-passwort"}, 5, "passwordMissing"},
        {{"settings", kHamburgText, "--new-password-file", "@/fifo"}, 5, "newPasswordFifo"},
        {{"settings", kHamburgText, "--netmask", "255.0.255.0"}, 2, "maskGaps"},
        {{"settings", kHamburgText, "--netmask", "0.0.0.0"}, 2, "maskZero"},
        {{"settings", kHamburgText, "--netmask", "255.255.255.255"}, 2, "maskAll"},
        {{"settings", kHamburgText, "--address", "0.0.0.0"}, 2, "zero"},
        {{"settings", kHamburgText, "--address", "224.0.0.1"}, 2, "multicast"},
        {{"settings", kHamburgText, "--address", "127.255.255.255"}, 2, "loopbackBroadcast"},
        {{"settings", kHamburgText, "--address", "10.1.2.255", "--netmask", "255.255.255.0"}, 2, "newNetwork"},
        {{"show", "0.0.0.0"}, 2, "zero"},
        {{"show", "255.255.255.255"}, 2, "broadcast"},
        {{"show", "224.0.0.1"}, 2, "multicast"},
        {{"show", "240.1.2.3"}, 2, "reserved"},
        {{"show", "127.255.255.255"}, 2, "loopbackBroadcast"},
        {{"show", "127.0.0.0"}, 2, "loopbackNetwork"},
        {{"--ip", "10.1.2.3", "--netmask", "255.255.255.0", "show", "10.1.2.0"}, 2, "localNetwork"},
        {{"backup", kHamburgText, "--dir", "@/eine-datei/sicherungen"}, 5, "backupDir"},
        // After the log-in: the file is read against the router's line type.
        {{"restore", kHamburgText, "@/keine.cfg"}, 5, "restoreMissing", true},
        // Hamburg asks no password, yet a file given is read, and refused.
        {{"show", kHamburgText, "--password-file", "@/fifo"}, 5, "passwordFifo"},
    };
    // Replaces every '@' with the test directory, so "@/kein.ini" becomes that directory followed
    // by "/kein.ini".
    const auto expand = [&](std::string text) {
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1))
            text.replace(at, 1, dir.string());
        return text;
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments;
        for (const std::string& a : c.arguments) arguments.push_back(expand(a));
        SCOPED_TRACE(c.text);
        // Clearing the log makes the check below cover only this case's run.
        traffic.str("");
        const auto start = std::chrono::steady_clock::now();
        const CtlRun run = Ctl(arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        // Standard error holds only the one expanded message, with the program prefix and a
        // newline.
        EXPECT_EQ(run.err, "kaldexctl: " + expand(kBadInputTexts.at(c.text)) + "\n");
        EXPECT_EQ(run.out, "");
        // Five seconds is the bound for a rejection that does not wait on a router.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // nothing waited on
        if (!c.sends) {
            // No incoming datagram in the log means the routers received nothing.
            EXPECT_EQ(traffic.str().find(" in "), std::string::npos) << traffic.str();
        }
    }
    EXPECT_EQ(WriteEntries(), 0);
    EXPECT_EQ(simulator->RouterAt(0).Holder(), 0u);
    // No case wrote an entry, held the router or changed its netmask.
    EXPECT_EQ(simulator->RouterAt(0).Flash().netmask, netmask);
}

// Global options after the verb, and each verb's help with the options it takes.
TEST_F(KaldexctlOverUdp, GlobalOptionsStandAfterTheVerbToo) {
    // Global options placed after the verb are still applied.
    const CtlRun scan = Ctl({"scan", "--json", "--quiet"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(nlohmann::json::parse(scan.out).size(), 2u);
    // The password file does not exist yet, so the run ends with status 5.
    const CtlRun show = Ctl({"show", kBremenText, "--password-file", (dir / "password").string()});
    EXPECT_EQ(show.status, 5);  // the file is read from there too
    std::ofstream(dir / "password") << "geheim\n";
    const CtlRun json = Ctl({"show", kBremenText, "--json", "--password-file", (dir / "password").string()});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json shown = nlohmann::json::parse(json.out);
    EXPECT_EQ(shown["address"], kBremenText);
    EXPECT_NE(shown["configuration"].get<std::string>().find("Routing_Data:"), std::string::npos);

    const CtlRun showHelp = Ctl({"show", "--help"});
    EXPECT_EQ(showHelp.status, 0);
    // The show help lists its own option and the global ones.
    for (const char* option :
         {"--password-file TEXT", "--json ", "--profile TEXT", "--ip TEXT", "--netmask TEXT", "--quiet "})
        EXPECT_NE(showHelp.out.find(option), std::string::npos) << option;
    const CtlRun scanHelp = Ctl({"scan", "--help"});
    EXPECT_NE(scanHelp.out.find("--json "), std::string::npos);
    // A scan opens no router, so its help has no password option.
    EXPECT_EQ(scanHelp.out.find("--password-file TEXT"), std::string::npos);  // a scan logs in nowhere
    const CtlRun connectHelp = Ctl({"connect", "--help"});
    EXPECT_EQ(connectHelp.out.find("--json "), std::string::npos);  // it prints nothing
}

// Data that cannot be written is a file error, told in German; the router
// is freed all the same.
TEST_F(KaldexctlOverUdp, OutputThatCannotBeWrittenIsExitFive) {
    const std::string full =
        "kaldexctl: Die Standardausgabe kann nicht geschrieben werden: kein Platz mehr auf dem "
        "Datenträger.\n";
    // Writes to /dev/full fail for lack of space, so every command below must report it.
    outputTo = "/dev/full";
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"show", kHamburgText},
                                                      {"--json", "scan"},
                                                      {"overview", "--json"},
                                                      {"accounting", kHamburgText, "--format", "csv"}}) {
        const CtlRun run = Ctl(arguments);
        EXPECT_EQ(run.status, 5) << arguments[0];
        EXPECT_EQ(run.err, full) << arguments[0];
    }
    // The router is freed even though the output failed.
    EXPECT_EQ(simulator->RouterAt(0).Holder(), 0u);
    outputTo.clear();

    // The backup before a download: no backup, no download.
    std::string error;
    ASSERT_TRUE(sim::WriteFirmwareFile(dir / "firmware" / "fw_dss1.4.20", sim::FirmwareRecipe{"4.20", true}, error))
        << error;
    // A regular file as XDG_DATA_HOME makes the backup directory below it impossible to create.
    std::ofstream(dir / "eine-datei") << "x\n";
    const CtlRun firmware =
        Ctl({"firmware", kHamburgText, "--version", "4.20"}, {"XDG_DATA_HOME=" + (dir / "eine-datei").string()});
    EXPECT_EQ(firmware.status, 5);
    EXPECT_EQ(firmware.err,
              "kaldexctl: Die Konfiguration des Routers konnte vor dem Firmware-Download nicht "
              "gesichert werden:\n" +
                  (dir / "eine-datei" / "kaldex" / "backups").string() +
                  "\nein Teil des Pfades ist kein Verzeichnis\nDer Firmware-Download wurde nicht "
                  "gestartet.\n");
    // With no backup, the router was never sent to its loader, and its firmware is unchanged.
    EXPECT_EQ(Received("ResetToLoader"), 0);
    EXPECT_NE(simulator->RouterAt(0).Flash().firmware, "4.20");
    EXPECT_EQ(simulator->RouterAt(0).Holder(), 0u);
}

// ------------------------------------------------ interrupts while at risk

const std::string kStopWhenSafe =
    "kaldexctl: Abbruch: kaldexctl beendet sich, sobald der Router wieder in Ordnung ist.\n";
// Printed when a third interrupt stops the run at once.
const std::string kStopNow =
    "kaldexctl: Sofortiger Abbruch: der Router kann unvollständig beschrieben oder in seinem Lader bleiben.\n";
// Printed last, before exit status 130.
const std::string kAborted = "kaldexctl: Abgebrochen.\n";

// The routes of a configuration file, a line each with single blanks.
std::vector<std::string> RouteLines(const std::string& file) {
    std::vector<std::string> routes;
    std::istringstream lines(file);
    bool inRoutes = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Routing_Data:", 0) == 0) inRoutes = true;
        if (line.rfind("Filter_Data:", 0) == 0) inRoutes = false;
        // Only route lines count: inside the route section, not empty, not a comment, and without
        // a ':'.
        if (!inRoutes || line.empty() || line[0] == '#' || line.find(':') != std::string::npos) continue;
        std::istringstream words(line);
        std::string route;
        // Words are joined with single blanks, so the padding of the file and of show does not
        // matter.
        for (std::string word; words >> word;) route += (route.empty() ? "" : " ") + word;
        if (!route.empty()) routes.push_back(route);
    }
    return routes;
}

// Interrupts during a long write to Hamburg.
class InterruptedOverUdp : public KaldexctlOverUdp {
protected:
    // Thirty routes ahead of the original ones move every existing route to a new slot.
    static constexpr std::size_t kAddedRoutes = 30;

    // Hamburg's configuration with routes ahead of its own, so that every
    // slot changes and the write walk is long; its path.
    std::string LongerTable() {
        const CtlRun show = Ctl({"show", kHamburgText});
        EXPECT_EQ(show.status, 0) << show.err;
        std::istringstream lines(show.out);
        std::string table;
        for (std::string line; std::getline(lines, line);) {
            table += line + "\n";
            // The routes are inserted right after the "#Netmask" header line, so they come ahead
            // of the router's own routes.
            if (line.rfind("#Netmask", 0) != 0) continue;
            for (std::size_t i = 0; i < kAddedRoutes; ++i)
                table += "255.255.255.0   10.20." + std::to_string(i) + ".0     10.2.0.1\n";
        }
        const fs::path file = dir / "longer.cfg";
        std::ofstream(file) << table;
        return file.string();
    }
    // Once the walk has begun the routers answer slowly: it lasts seconds.
    std::function<bool()> WalkBegun() {
        // Until the first WriteEntry arrives, nothing happens. After it, replies slow to 100 ms;
        // InterruptWhen only asks until the first signal, so this happens once.
        return [this] {
            if (WriteEntries() == 0) return false;
            simulator->Network().delayMs = 100;
            return true;
        };
    }
};

TEST_F(InterruptedOverUdp, ARestoreWritesTheWholeTableBeforeItStops) {
    const std::string file = LongerTable();
    const std::size_t routes = RouteLines(ReadFile(file)).size();
    // The file holds the 30 added routes plus the router's own.
    ASSERT_EQ(routes, kAddedRoutes + simulator->RouterAt(0).Flash().routes.size());
    // Two interrupts during the write: both are acknowledged, and the write still finishes.
    const CtlRun run = Ctl({"restore", kHamburgText, file}, {}, InterruptWhen(WalkBegun(), 2));
    // Status 130 even though the whole table was written.
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.err, kStopWhenSafe + kStopWhenSafe + kAborted);
    EXPECT_EQ(run.out, std::to_string(routes) + "\n");  // what was written is still told
    EXPECT_EQ(simulator->RouterAt(0).Holder(), 0u);

    // Full speed again for the check below.
    simulator->Network().delayMs = 0;
    const CtlRun show = Ctl({"show", kHamburgText});
    ASSERT_EQ(show.status, 0) << show.err;
    // The router holds exactly the routes of the file.
    EXPECT_EQ(RouteLines(show.out), RouteLines(ReadFile(file)));
}

TEST_F(InterruptedOverUdp, AThirdInterruptAbandonsTheWriteAtOnce) {
    const std::string file = LongerTable();
    // The third interrupt stops the write at once.
    const CtlRun run = Ctl({"restore", kHamburgText, file}, {}, InterruptWhen(WalkBegun(), 3));
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.err, kStopWhenSafe + kStopWhenSafe + kStopNow + kAborted);
    EXPECT_EQ(run.out, "");
    // Fewer writes than the added routes show that the write was cut short.
    EXPECT_LT(WriteEntries(), static_cast<int>(kAddedRoutes));  // cut short
    EXPECT_GE(Received("Close"), 1);                            // logged out all the same
}

TEST_F(InterruptedOverUdp, AFirmwareDownloadRunsToItsEndBeforeItStops) {
    std::string error;
    ASSERT_TRUE(sim::WriteFirmwareFile(dir / "firmware" / "fw_dss1.4.20", sim::FirmwareRecipe{"4.20", true}, error))
        << error;
    // Interrupted once the router has been sent to its loader.
    const CtlRun run =
        Ctl({"firmware", kHamburgText, "--version", "4.20"}, {"XDG_DATA_HOME=" + (dir / "data").string()},
            InterruptWhen([this] { return Received("ResetToLoader") > 0; }, 1));
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_EQ(run.out, "00-80-12-4e-00-01  127.0.10.2  4.20\n");
    const std::size_t stop = run.err.find(kStopWhenSafe);
    EXPECT_NE(stop, std::string::npos) << run.err;
    // "100%" follows the stop message, so the download went on to its end after the interrupt.
    EXPECT_GT(run.err.find("100%"), stop) << run.err;
    // The last progress line is followed only by the abort message.
    EXPECT_TRUE(run.err.ends_with("100%\n" + kAborted)) << run.err;
    EXPECT_EQ(simulator->RouterAt(0).Flash().firmware, "4.20");
    EXPECT_EQ(Ctl({"show", kHamburgText}).status, 0);  // back, and free
}

TEST_F(KaldexctlOverUdp, ARouterInItsLoaderIsListedSoAndComesBackFromItsNewestBackup) {
    std::string error;
    ASSERT_TRUE(sim::WriteFirmwareFile(dir / "firmware" / "fw_dss1.4.20", sim::FirmwareRecipe{"4.20", true}, error))
        << error;
    ASSERT_TRUE(sim::WriteFirmwareFile(dir / "firmware" / "fw_dss1.4.21", sim::FirmwareRecipe{"4.21", true}, error))
        << error;
    const std::vector<std::string> data = {"XDG_DATA_HOME=" + (dir / "data").string()};
    // A download leaves the backup; then the router is stuck in its loader.
    ASSERT_EQ(Ctl({"firmware", kHamburgText, "--version", "4.20"}, data).status, 0);
    const sim::RouterFlash before = simulator->RouterAt(0).Flash();
    ASSERT_FALSE(before.targets.empty());
    // After this, the router answers only in its loader.
    simulator->RouterAt(0).EnterLoader();

    const CtlRun scan = Ctl({"--json", "scan"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    std::string hardware;
    for (const nlohmann::json& router : nlohmann::json::parse(scan.out)) {
        // A router in its loader has no address in the JSON and is marked "loader".
        if (router["address"].is_null()) {
            EXPECT_EQ(router["mode"], "loader");
            hardware = router["hardware"].get<std::string>();
        } else {
            EXPECT_EQ(router["mode"], "normal");
        }
    }
    ASSERT_FALSE(hardware.empty());
    // In text form, the loader router shows "-" for address and holder.
    EXPECT_NE(Ctl({"scan"}).out.find(hardware + "  -  -  (im Lader)\n"), std::string::npos);

    // Without a backup it is refused, naming what is missing.
    const CtlRun refused =
        Ctl({"firmware", hardware, "--version", "4.21"}, {"XDG_DATA_HOME=" + (dir / "none").string()});
    EXPECT_EQ(refused.status, 5);
    EXPECT_NE(refused.err.find("Der Router " + hardware + " wartet in seinem Lader"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--config"), std::string::npos);

    // The router is found by its hardware address, since it has no address in its loader.
    const CtlRun run = Ctl({"--json", "firmware", hardware, "--version", "4.21"}, data);
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json identity = nlohmann::json::parse(run.out);
    EXPECT_EQ(identity["address"], kHamburgText);
    EXPECT_EQ(identity["firmware"], "4.21");
    EXPECT_NE(run.err.find("100%"), std::string::npos);
    const sim::RouterFlash& after = simulator->RouterAt(0).Flash();
    EXPECT_EQ(after.firmware, "4.21");
    // Address, phone, targets and routes come back from the newest backup.
    EXPECT_EQ(after.address, before.address);
    EXPECT_EQ(after.phone, before.phone);
    EXPECT_EQ(after.targets.size(), before.targets.size());
    EXPECT_EQ(after.routes.size(), before.routes.size());
    // One reset: the recovery did not send a router already in its loader there again.
    EXPECT_EQ(Received("ResetToLoader"), 1);  // only the first download reset it
    EXPECT_EQ(Ctl({"show", kHamburgText}).status, 0);
}

// Routers that answer slowly, so that an interrupt lands in the middle of a read.
class SlowKaldexctlOverUdp : public KaldexctlOverUdp {
protected:
    // Set in the constructor so that SetUp passes it to the simulator.
    SlowKaldexctlOverUdp() { replyDelayMs = 150; }
};

TEST_F(SlowKaldexctlOverUdp, AnInterruptedBackupLeavesTheRouterFree) {
    // The scan takes about 3.5 s; the read of some 15 entries well over 2 s more.
    const CtlRun run = Ctl({"backup", kHamburgText, "--dir", (dir / "backups").string()}, {}, InterruptAfter(4500ms));
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_EQ(Received("OpenRequest"), 1);
    EXPECT_GE(Received("ReadEntry"), 1);
    EXPECT_GE(Received("Close"), 1);  // logged out before it ended
    EXPECT_EQ(simulator->RouterAt(0).Holder(), 0u);
    // The interrupted backup left no backup file.
    EXPECT_FALSE(fs::exists(dir / "backups" / "00-80-12-4e-00-01.cfg"));  // nothing half written
}

// A kaldexctl killed outright cannot log out: the router still counts this
// workstation as logged in, and the next kaldexctl from here opens it all the same.
TEST_F(SlowKaldexctlOverUdp, AKilledRunDoesNotLockOutTheNextOne) {
    const auto start = std::chrono::steady_clock::now();
    const CtlRun killed = Ctl({"backup", kHamburgText, "--dir", (dir / "backups").string()}, {},
                              [start, sent = false](pid_t child) mutable {
                                  // SIGKILL after 4.5 s, in the middle of the read; the tool has
                                  // no chance to log out.
                                  if (sent || std::chrono::steady_clock::now() - start < 4500ms) return;
                                  kill(child, SIGKILL);
                                  sent = true;
                              });
    // -1 because the child ended by a signal.
    EXPECT_EQ(killed.status, -1);
    EXPECT_EQ(Received("Close"), 0);
    // The router still counts the killed run as logged in.
    EXPECT_NE(simulator->RouterAt(0).Holder(), 0u);
    const CtlRun next = Ctl({"show", kHamburgText});
    EXPECT_EQ(next.status, 0) << next.err;
    // The next run got in and logged out.
    EXPECT_EQ(simulator->RouterAt(0).Holder(), 0u);
}

// A thousand routers on one LAN, answering each scan request at once.
class KaldexctlThousandRouters : public KaldexctlOverUdp {
protected:
    static constexpr std::size_t kRouters = 1000;
    // The other routers follow on consecutive addresses from this one.
    static constexpr sim::Address kFirst = 0x7F001E01u;  // 127.0.30.1; the others follow

    sim::SimulatorOptions Routers() override {
        sim::SimulatorOptions options;
        options.routers = {sim::BlankRouter(1, kFirst)};
        // The simulator makes the single blank router into a thousand.
        options.routerCount = kRouters;
        return options;
    }
    // The hardware addresses listed; every object must carry the run's drops.
    static std::set<std::string> Listed(const nlohmann::json& list, std::uint64_t& dropped) {
        std::set<std::string> hardware;
        // The first object's count is the reference, and every other object must carry the same
        // one.
        dropped = list.empty() ? 0 : list[0]["datagramsDropped"].get<std::uint64_t>();
        for (const nlohmann::json& router : list) {
            hardware.insert(router["hardware"].get<std::string>());
            EXPECT_EQ(router["datagramsDropped"].get<std::uint64_t>(), dropped);
        }
        return hardware;
    }
    // The hardware address of the router at that index, in the text form the tool prints.
    std::string Hardware(std::size_t index) { return sim::HardwareText(simulator->RouterAt(index).Flash().hardware); }
};

TEST_F(KaldexctlThousandRouters, EachOfTenScansFindsAllOfThemOrSaysWhatItLost) {
    ASSERT_EQ(simulator->RouterCount(), kRouters);
    // What kaldexctl's socket will be granted: without CAP_NET_ADMIN,
    // net.core.rmem_max may cap it below the room for a thousand answers.
    PosixUdpSocket probe(0x7F000001u);
    // A probe socket shows the receive buffer the system grants, compared with twice
    // kScanReceiveBuffer.
    ASSERT_EQ(probe.Open(15324), 0);
    const bool room = probe.ReceiveBufferBytes() >= 2 * kScanReceiveBuffer;
    probe.Close();
    for (int scan = 1; scan <= 10; ++scan) {
        const CtlRun run = Ctl({"--json", "scan"});
        ASSERT_EQ(run.status, 0) << run.err;
        std::uint64_t dropped = 0;
        const std::set<std::string> found = Listed(nlohmann::json::parse(run.out), dropped);
        // With enough room, every router must be found with no drops. Without it, a scan that lost
        // routers must report its drops.
        if (room) {
            EXPECT_EQ(found.size(), kRouters) << "scan " << scan << ": " << run.err;
            EXPECT_EQ(dropped, 0u) << "scan " << scan;
            EXPECT_EQ(run.err, "");
        } else if (found.size() < kRouters) {
            // Never silent.
            EXPECT_GT(dropped, 0u) << "scan " << scan;
            EXPECT_NE(run.err.find("Datagramme wurden während der Suche verworfen"), std::string::npos) << run.err;
        }
    }
    // The scans above are still checked before the skip reports the small buffer.
    if (!room)
        GTEST_SKIP() << "the receive buffer granted holds fewer than a thousand answers: "
                        "sysctl -w net.core.rmem_max=1048576 (or run as root)";
}

// A receive buffer far too small for the answers: the scan says so on
// standard error and in JSON, and a backup of all routers fails, naming
// those known here by a backup that the scan did not find.
TEST_F(KaldexctlThousandRouters, AForcedOverflowIsReportedAndFailsTheBackupNamingWhoMayBeMissed) {
    // A receive buffer of 1 forces datagrams to be dropped.
    const std::vector<std::string> tiny = {"KALDEX_RECEIVE_BUFFER=1"};
    const CtlRun scan = Ctl({"--json", "scan"}, tiny);
    ASSERT_EQ(scan.status, 0) << scan.err;
    std::uint64_t dropped = 0;
    const std::set<std::string> found = Listed(nlohmann::json::parse(scan.out), dropped);
    EXPECT_LT(found.size(), kRouters);
    EXPECT_GT(dropped, 0u);
    EXPECT_NE(scan.err.find("kaldexctl: Warnung: " + std::to_string(dropped) +
                            " Datagramme wurden während der Suche verworfen (Empfangspuffer voll, "),
              std::string::npos)
        << scan.err;

    // Yesterday's backups of twenty of them.
    const fs::path backups = dir / "backups";
    std::vector<std::string> known;
    // The step is 1000 / 20 = 50, so routers 0, 50, …, 950 get an old backup.
    for (std::size_t i = 0; i < kRouters; i += kRouters / 20) {
        known.push_back(Hardware(i));
        std::ofstream(backups / (known.back() + ".cfg")) << "old\n";
    }
    const CtlRun backup = Ctl({"--json", "backup", "--all", "--dir", backups.string()}, tiny);
    // Status 4: the backup is reported as possibly incomplete.
    EXPECT_EQ(backup.status, 4) << backup.err;
    const nlohmann::json report = nlohmann::json::parse(backup.out);
    std::set<std::string> saved;
    std::set<std::string> missed;
    for (const nlohmann::json& entry : report)
        (entry["result"] == "missed" ? missed : saved).insert(entry["hardware"].get<std::string>());
    EXPECT_FALSE(saved.empty());
    EXPECT_FALSE(missed.empty());
    for (const std::string& hardware : known) {
        const std::string file = (backups / (hardware + ".cfg")).string();
        const std::string named = "kaldexctl: Der Router " + hardware +
                                  " wurde bei dieser Suche nicht gefunden und ist möglicherweise übersehen "
                                  "worden; seine Sicherung " +
                                  file + " wurde nicht erneuert.";
        // Either backed up anew, or named as possibly missed: never left silently.
        EXPECT_NE(saved.count(hardware) + missed.count(hardware), 0u) << hardware;
        // A router is named on standard error exactly when it is reported as missed.
        EXPECT_EQ(missed.count(hardware) != 0, backup.err.find(named) != std::string::npos) << backup.err;
        // The old content stays exactly when the router was missed.
        EXPECT_EQ(ReadFile(file) == "old\n", missed.count(hardware) != 0) << hardware;
    }
    EXPECT_NE(backup.err.find("kaldexctl: Die Sicherung ist möglicherweise unvollständig: Während der Suche "
                              "gingen Antworten verloren."),
              std::string::npos)
        << backup.err;
}

}  // namespace
}  // namespace kaldex
