// kaldexctl's configuration files against velmond-sim on loopback, both in
// this process (so that a fake name service can answer kaldexctl): each run
// is a Cli of its own beside a simulator of its own over one state
// directory, as two runs of the programs would be.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/commands.h"
#include "config/protocol_tables.h"
#include "sim/demo_routers.h"
#include "sim/simulator.h"
#include "sim/state_store.h"
#include "support/fake_names.h"

namespace kaldex {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr sim::Address kHamburg = 0x7F000D02u;  // 127.0.13.2, dial-up, no password
constexpr sim::Address kLab = 0x7F000D05u;      // 127.0.13.5, leased line, an X.75 block without definition
// The dotted forms are what the commands receive and must name the same routers as kHamburg and
// kLab above.
const std::string kHamburgText = "127.0.13.2";
const std::string kLabText = "127.0.13.5";

// Outcome of one Ctl call. The status stays -1 when the simulator could not start. The out and err
// members hold everything written to std::cout and std::cerr during the run.
struct CtlRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Binary mode keeps the bytes exactly as written, so whole files can be compared with command
// output; a file that cannot be opened yields empty text.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" to "aa" in "a" replaces at 0 and searches on from 2, giving "aa".
void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Each test gets its own state, backup, firmware and data directories under one temporary
// directory. Two router files are served by a fresh simulator in every Ctl call, so router state
// carries from run to run only through those files.
class KaldexctlFilesOverUdp : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel test processes apart. remove_all clears what an earlier
        // aborted run with the same id left behind.
        dir = fs::temp_directory_path() / ("kaldexctl-files-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        for (const char* sub : {"state", "backups", "firmware", "data"}) fs::create_directories(dir / sub);
        const char* data = std::getenv("XDG_DATA_HOME");
        // An unset variable is kept as empty text, and TearDown sets it back to that.
        savedDataHome = data != nullptr ? data : "";
        // Files that kaldexctl keeps under XDG_DATA_HOME land in dir/data;
        // NothingIsWrittenIntoTheWorkingDirectory expects them in dir/data/kaldex.
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        std::vector<sim::RouterFlash> demo = sim::DemoRouters();
        // Demo routers 0 and 3 become router files 1 and 2, which is the numbering Flash(1) and
        // Flash(2) rely on in the tests.
        demo[0].address = kHamburg;
        demo[3].address = kLab;
        SaveFlash(1, demo[0]);
        SaveFlash(2, demo[3]);
    }
    void TearDown() override {
        setenv("XDG_DATA_HOME", savedDataHome.c_str(), 1);
        ResetProtocolTables();
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(dir, ignored);
    }

    void SaveFlash(std::size_t number, const sim::RouterFlash& flash) {
        std::string error;
        // ASSERT inside a void helper only leaves the helper; the fatal failure is recorded but
        // the calling test goes on.
        ASSERT_TRUE(sim::SaveRouterFile(sim::RouterFile(dir / "state", number), flash, error)) << error;
    }
    sim::RouterFlash Flash(std::size_t number) {
        sim::RouterFlash flash;
        std::string error;
        // EXPECT rather than ASSERT, because the function returns a value. On failure the default
        // flash is returned, and the caller's comparison then fails as well.
        EXPECT_TRUE(sim::LoadRouterFile(sim::RouterFile(dir / "state", number), flash, error)) << error;
        return flash;
    }

    // One kaldexctl run of the command; profile lines go below [Settings].
    CtlRun Ctl(const std::function<int(cli::Cli&)>& command, const std::string& profile = "", bool firmwareDir = true) {
        // The profile is rewritten on every call, so a setting such as NameResolve applies to this
        // run only.
        std::ofstream(dir / "profile.ini") << "[Settings]\n" << profile;
        cli::Options options;
        options.profile = (dir / "profile.ini").string();
        options.ip = "127.0.0.1";
        options.netmask = "255.0.0.0";
        // Leaving firmwareDir unset lets a run show where kaldexctl puts its files by default.
        if (firmwareDir) options.firmwareDir = (dir / "firmware").string();
        sim::SimulatorOptions routers;
        routers.stateDirectory = dir / "state";
        routers.addresses = {kHamburg, kLab};
        // The traffic stream belongs to the fixture and grows across all runs of a test, so
        // WriteEntries counts every write since SetUp.
        routers.trafficLog = &traffic;
        sim::Simulator simulator(routers);
        CtlRun run;
        std::string error;
        if (!simulator.Start(error)) {
            ADD_FAILURE() << error;
            return run;
        }
        std::ostringstream out, err;
        // Both streams are swapped before the Cli exists and restored only after it is destroyed,
        // so output made while it shuts down is captured too.
        std::streambuf* const savedOut = std::cout.rdbuf(out.rdbuf());
        std::streambuf* const savedErr = std::cerr.rdbuf(err.rdbuf());
        {
            cli::Cli cli(options);
            run.status = cli.Start();
            // The command runs only when Start succeeds; otherwise run.status keeps Start's exit
            // code.
            if (run.status == cli::kExitOk) {
                simulator.Watch(cli.Loop());
                // Client and simulator share one thread, so the simulator is polled without
                // waiting between the Cli's loop slices, every 5 ms.
                cli.RunBetweenSlices([&simulator] { simulator.Poll(0ms); }, 5ms);
                run.status = command(cli);
            }
        }
        std::cout.rdbuf(savedOut);
        std::cerr.rdbuf(savedErr);
        run.out = out.str();
        run.err = err.str();
        return run;
    }

    static std::function<int(cli::Cli&)> Show(const std::string& router) {
        return [router](cli::Cli& c) { return cli::ShowCommand(c, router); };
    }
    std::function<int(cli::Cli&)> Backup(const std::string& router) const {
        // This captures this for dir, so the closure must not outlive the fixture.
        return [this, router](cli::Cli& c) {
            return cli::BackupCommand(c, {router}, false, {(dir / "backups").string(), {}, false});
        };
    }
    static std::function<int(cli::Cli&)> Restore(const std::string& router, const fs::path& file, bool dryRun) {
        return [=](cli::Cli& c) { return cli::RestoreCommand(c, router, {file.string(), {}, {}}, dryRun); };
    }
    static std::function<int(cli::Cli&)> Diff(const std::string& router, const fs::path& file) {
        return [=](cli::Cli& c) { return cli::DiffCommand(c, router, {file.string(), {}, {}}); };
    }

    fs::path Edited(const std::string& name, std::string text) const {
        const fs::path file = dir / name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    // This counts each occurrence of " WriteEntry " in the traffic log, searching on from one past
    // the last hit.
    int WriteEntries() const {
        const std::string log = traffic.str();
        int count = 0;
        for (std::size_t at = log.find(" WriteEntry "); at != std::string::npos; at = log.find(" WriteEntry ", at + 1))
            ++count;
        return count;
    }

    fs::path dir;
    std::string savedDataHome;
    std::ostringstream traffic;
};

// These are the names under which the tests expect backups of the lab and Hamburg routers to
// appear.
const fs::path kLabBackup = "00-80-12-4e-00-04.cfg";
const fs::path kHamburgBackup = "00-80-12-4e-00-01.cfg";

TEST_F(KaldexctlFilesOverUdp, ATargetWithoutDefinitionIsBackedUpAndRestoredToTheByte) {
    // Snapshot taken before any run, so later runs can be compared against it.
    const sim::RouterFlash lab = Flash(2);
    const CtlRun backup = Ctl(Backup(kLabText));
    ASSERT_EQ(backup.status, 0) << backup.err;
    const fs::path file = dir / "backups" / kLabBackup;
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find("# x75_1        | base=x75 blocksize=2048 addr_a=1 addr_b=3 modulo=8 windowsize=2\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n10.7.0.1             0                    x75_1       t70nl       0     0 0 0"),
              std::string::npos)
        << text;
    // A show prints exactly the bytes that the backup wrote to the file.
    EXPECT_EQ(Ctl(Show(kLabText)).out, text);

    // Read back in a run of its own, the file plans nothing and writes nothing.
    const CtlRun dry = Ctl(Restore(kLabText, file, true));
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, "");
    EXPECT_EQ(Ctl(Diff(kLabText, file)).status, 0);

    // A route changed on the router comes back from the backup; the target stays.
    std::string changed = text;
    // This moves one route's gateway away, so each restore below is expected to print "1\n".
    Replace(changed, "10.7.0.0        10.7.0.1", "10.7.0.0        10.7.0.2");
    const CtlRun away = Ctl(Restore(kLabText, Edited("changed.cfg", changed), false));
    ASSERT_EQ(away.status, 0) << away.err;
    EXPECT_EQ(away.out, "1\n");
    const CtlRun back = Ctl(Restore(kLabText, file, false));
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, "1\n");
    // After going away and back, the flash matches the snapshot in every field.
    EXPECT_EQ(Flash(2), lab);
    // A second backup of the same router reports that nothing changed.
    EXPECT_NE(Ctl(Backup(kLabText)).out.find("unchanged"), std::string::npos);

    // The file alone makes the target on another router, block and all.
    const CtlRun copied = Ctl(Restore(kHamburgText, file, false));
    ASSERT_EQ(copied.status, 0) << copied.err;
    const sim::RouterFlash hamburg = Flash(1);
    // Exactly one target slot is filled on Hamburg, and it is slot 0 with the lab's target.
    ASSERT_EQ(
        std::count_if(hamburg.targets.begin(), hamburg.targets.end(), [](const auto& t) { return t.has_value(); }), 1);
    ASSERT_TRUE(hamburg.targets[0].has_value());
    EXPECT_EQ(*hamburg.targets[0], *lab.targets[0]);
}

// A backup made before files carried such a target lacks it: restoring it
// would delete the target, so nothing is written; diff still tells.
TEST_F(KaldexctlFilesOverUdp, AFileWithoutTheTargetCannotDeleteIt) {
    ASSERT_EQ(Ctl(Backup(kLabText)).status, 0);
    std::string older = ReadFile(dir / "backups" / kLabBackup);
    const std::size_t line = older.find("\n10.7.0.1 ");
    ASSERT_NE(line, std::string::npos);
    // This removes the line together with its newline. With the '\n' before it at p and the next
    // '\n' at q, the erase starts at p+1 and takes q-p characters, ending at q.
    older.erase(line + 1, older.find('\n', line + 1) - line);
    const fs::path file = Edited("older.cfg", older);
    const sim::RouterFlash lab = Flash(2);
    const std::string refused =
        "kaldexctl: Der Router 127.0.13.5 enthält das Verbindungsziel 1 (10.7.0.1), dessen Protokoll KALDEX.PRO "
        "nicht definiert. Die Datei würde es löschen oder ändern; es wurde nichts geschrieben. Übernehmen Sie "
        "zuerst seine Definition aus KALDEX.ADD in KALDEX.PRO.\n";
    // A dry run and a real restore are refused alike, with nothing on stdout.
    for (const bool dryRun : {true, false}) {
        const CtlRun run = Ctl(Restore(kLabText, file, dryRun));
        EXPECT_EQ(run.status, cli::kExitRefused);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(refused), std::string::npos) << run.err;
    }
    // Nor may a file change it.
    std::string other = ReadFile(dir / "backups" / kLabBackup);
    // This alters one numeric column of the target's line; the fresh backup text is used, so only
    // this field differs.
    Replace(other, "x75_1       t70nl       0  ", "x75_1       t70nl       30 ");
    EXPECT_EQ(Ctl(Restore(kLabText, Edited("other.cfg", other), false)).status, cli::kExitRefused);
    // No WriteEntry was sent in any run of this test, refused or diffed.
    EXPECT_EQ(WriteEntries(), 0);
    EXPECT_EQ(Flash(2), lab);
    const CtlRun diff = Ctl(Diff(kLabText, file));
    EXPECT_EQ(diff.status, cli::kExitDifferent);
    // rfind at position 0 checks that the output starts with this text.
    EXPECT_EQ(diff.out.rfind("targets 1 deleted: - 10.7.0.1 0 x75_1/t70nl", 0), 0u) << diff.out;
}

// Targets no file can carry: a layer-3 type without definition, a ppp
// block the listing has no values for.
TEST_F(KaldexctlFilesOverUdp, ATargetNoFileCanCarryStopsShowAndBackup) {
    ASSERT_EQ(Ctl(Backup(kHamburgText)).status, 0);
    const fs::path earlier = dir / "earlier.cfg";
    fs::rename(dir / "backups" / kHamburgBackup, earlier);
    // Each fault alone makes the first target impossible to write into a file.
    const std::function<void(sim::Target&)> faults[] = {
        [](sim::Target& t) { t.layer3Type = 9; },
        [](sim::Target& t) { t.blocksize = 1500; },  // the first target is ppp
    };
    for (const auto& fault : faults) {
        // A fresh demo router on each pass keeps the faults from adding up.
        sim::RouterFlash hamburg = sim::DemoRouters()[0];
        hamburg.address = kHamburg;
        fault(*hamburg.targets[0]);
        SaveFlash(1, hamburg);
        const CtlRun show = Ctl(Show(kHamburgText));
        EXPECT_EQ(show.status, cli::kExitFile);
        EXPECT_EQ(show.out, "");
        const std::string message =
            "kaldexctl: Das Verbindungsziel 1 (10.2.0.1) des Routers 127.0.13.2 benutzt ein Protokoll, das keine "
            "Konfigurationsdatei wiedergeben kann. Die Konfiguration wurde nicht ausgegeben.\n";
        ASSERT_GE(show.err.size(), message.size());
        // The message must end stderr; anything printed before it is not checked.
        EXPECT_EQ(show.err.substr(show.err.size() - message.size()), message);
        EXPECT_EQ(Ctl(Backup(kHamburgText)).status, cli::kExitFile);
        // A refused backup leaves no file behind; the earlier one was moved away, so any file here
        // would be new.
        EXPECT_FALSE(fs::exists(dir / "backups" / kHamburgBackup));
        // The earlier good backup cannot be restored over such a router either, even as a dry run.
        EXPECT_EQ(Ctl(Restore(kHamburgText, earlier, true)).status, cli::kExitRefused);
    }
}

TEST_F(KaldexctlFilesOverUdp, NothingIsWrittenIntoTheWorkingDirectory) {
    const fs::path work = dir / "work";
    fs::create_directories(work);
    std::ofstream(work / "save.cfg") << "mine\n";
    const fs::path before = fs::current_path();
    fs::current_path(work);
    // The first run has no firmware directory; the second names one. Both run from the working
    // directory, which already holds a save.cfg.
    const CtlRun show = Ctl(Show(kLabText), "", false);
    const CtlRun named = Ctl(Show(kLabText));
    // The directory is restored before any ASSERT, so a failure cannot leave later tests in the
    // work directory.
    fs::current_path(before);

    ASSERT_EQ(show.status, 0) << show.err;
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(work)) entries.push_back(entry.path().filename().string());
    // The work directory holds only the file put there, and its contents are unchanged.
    EXPECT_EQ(entries, std::vector<std::string>{"save.cfg"});
    EXPECT_EQ(ReadFile(work / "save.cfg"), "mine\n");
    const fs::path data = dir / "data" / "kaldex";
    EXPECT_EQ(show.err,
              "kaldexctl: Der Router enthält undefinierte Protokolle, deren Definition in KALDEX.ADD gesichert wurden. "
              "Die gültigen Verbindungen wurden in der Datei SAVE.CFG gespeichert.\n"
              "Die Definitionen der undefinierten Protokolle stehen in " +
                  (data / "kaldex.add").string() +
                  ".\n"
                  "Die gültigen Verbindungen stehen in " +
                  (data / "save.cfg").string() + ".\n");
    EXPECT_EQ(ReadFile(data / "kaldex.add"),
              "2:x75_1 base=x75 blocksize=2048 addr_a=1 addr_b=3 modulo=8 windowsize=2\n");
    EXPECT_NE(ReadFile(data / "save.cfg").find("Line_Targets:"), std::string::npos);

    // A firmware directory the user names takes the addendum, as in the window.
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.err.find("stehen in " + (dir / "firmware" / "kaldex.add").string() + ".\n"), std::string::npos)
        << named.err;
}

// With names from the name service the files still hold addresses: the same
// bytes as without, and they read back with name resolution off. A file of
// names (as older backups are) still compares as the addresses it names.
TEST_F(KaldexctlFilesOverUdp, FilesHoldAddressesWhateverTheNameServiceSays) {
    // Each address the fake service resolves is mapped to the name the file must never contain.
    test::FakeNameService names({{0x0A020001u, "bremen-gw"},
                                 {0x0A030001u, "hannover-gw"},
                                 {0xC2190281u, "provider-gw"},
                                 {0x0A090005u, "mobil"},
                                 {0xC0A8010Au, "dns-intern"},
                                 {kHamburg, "zentrale"}});
    // Held for the whole test, so every run below resolves through the fake service.
    const test::ScopedNameResolution resolving(names);
    const CtlRun plain = Ctl(Show(kHamburgText));
    ASSERT_EQ(plain.status, 0) << plain.err;
    // NameResolve=1 is given for the backup only. The file it writes must still match the show
    // from the run without it.
    const CtlRun backup = Ctl(Backup(kHamburgText), "NameResolve=1\n");
    ASSERT_EQ(backup.status, 0) << backup.err;
    EXPECT_NE(backup.out.find("  127.0.13.2  new"), std::string::npos) << backup.out;
    const fs::path file = dir / "backups" / kHamburgBackup;
    std::string text = ReadFile(file);
    EXPECT_EQ(text, plain.out);
    // The router named on the command line is looked up all the same.
    EXPECT_EQ(Ctl(Show("zentrale"), "NameResolve=1\n").out, text);

    // With resolution off, the file reads back as no change at all.
    const CtlRun dry = Ctl(Restore(kHamburgText, file, true), "NameResolve=0\n");
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, "");

    for (const auto& [address, name] : names.names) {
        EXPECT_EQ(text.find(name), std::string::npos) << name;
        // The router's own address is left as it is. The trailing space limits each replacement to
        // a whole field followed by a blank.
        if (address != kHamburg) Replace(text, FormatDotted(address) + " ", name + " ");
    }
    // This makes sure at least one substitution happened, so the dry run below really reads names.
    ASSERT_NE(text.find("bremen-gw"), std::string::npos);
    const CtlRun older = Ctl(Restore(kHamburgText, Edited("names.cfg", text), true), "NameResolve=1\n");
    EXPECT_EQ(older.status, 0) << older.err;
    EXPECT_EQ(older.out, "");
    // Across every run of this test, including the restore from names, nothing was written to a
    // router.
    EXPECT_EQ(WriteEntries(), 0);
}

}  // namespace
}  // namespace kaldex
