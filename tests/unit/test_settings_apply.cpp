// Applying the open router's new settings through the session, on the memory
// network with manual ticks: what each change class sends and in which order,
// the one message after a password and settings change, firmware that cannot
// be loaded, and the firmware download with the lists it carries, the backup
// made before it, the router's new identity after it and the backup named
// when it fails.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "config/config_file_reader.h"
#include "config/config_file_writer.h"
#include "config/text.h"
#include "session/router_session.h"
#include "session/settings_apply.h"
#include "sim/firmware.h"
#include "support/session_fixture.h"
#include "transport/memory.h"

namespace kaldex::test {
namespace {

namespace fs = std::filesystem;

// Exercises ClassifySettingsChange, the configuration backup writer and reader, and
// RouterSession's ApplyRouterSettings and LoadIntoLoader against the fake routers of SessionTest.
// Each fixture test registers one router with a known hardware address, two targets and one route,
// logs in, edits a copy of the settings the session holds and applies it. Tests then inspect the
// commands that reached the router, the notices raised and the configuration inside the simulated
// flash image. Time moves only through Tick and Settle, so timeouts such as the 121-second reset
// wait are reached deterministically. Requests and Backups let tests check command order and
// whether a backup existed before anything was sent.
constexpr Ipv4Value kRouterAddress = 0x0A000005;  // 10.0.0.5
const HardwareAddress kRouterHardware{0x00, 0x80, 0x12, 0x34, 0x56, 0x78};

// The German texts, as the user reads them.
const std::string kSaved =
    "Die Änderungen wurden im Router gesichert.\nZur Aktivierung der Änderungen den Router neu starten.";
// The notice checks compare whole texts exactly, so any change in the session's wording must be
// mirrored in these constants.
const std::string kInvalidFirmware = "Die ausgewählte Firmware ist ungültig oder beschädigt!";
const std::string kResetFailed = "Das Rücksetzen des Routers ist fehlgeschlagen!";
const std::string kFlashFailed = "Das Schreiben in das Flash-ROM ist fehlgeschlagen!";
// Never shown alone: a failure text is followed by this, then the backup path, then
// "\ngesichert.", as AFailedDownloadNamesTheBackup assembles it.
const std::string kBackupNamed = "\n\nDie Konfiguration des Routers wurde vor dem Download in der Datei\n";
const std::string kNoHardware =
    "Die Hardware-Adresse dieses Routers ist nicht bekannt.\nFirmware kann nur in einen Router geladen werden, den die "
    "Netzsuche gefunden hat.";

// Builds the 12-byte wire form of one route, mask, match and gateway each as a big-endian 32-bit
// value, in the shape the fake router's route list holds (see SetUp).
Bytes Route(Ipv4Value mask, Ipv4Value match, Ipv4Value gateway) {
    return Cat({Be32(mask), Be32(match), Be32(gateway)});
}

// Each case changes one copy of base and names the single class expected. Firmware-class fields
// (version, D channel, line type) win over everything else, so "version and netmask" and "line
// type and password" are Firmware. A password plus an address-class field gives AccessAndAddress.
// The phone number counts as an address change, and exclusive counts as access. "geheim" against
// "Geheim" shows the password comparison is case-sensitive.
TEST(SettingsChange, ClassesOfOldAgainstNew) {
    RouterSettings base{};
    CopyText(base.address, "10.0.0.5");
    CopyText(base.netmask, "255.255.255.0");
    CopyText(base.phoneNumber, "0301234567");
    base.dChannel = kDChannelDss1;
    CopyText(base.firmwareVersion, "4.12");
    CopyText(base.password, "geheim");

    struct Case {
        const char* what;
        void (*change)(RouterSettings&);
        SettingsChange expected;
    };
    const Case cases[] = {
        {"nothing", [](RouterSettings&) {}, SettingsChange::None},
        {"password", [](RouterSettings& s) { CopyText(s.password, "neu"); }, SettingsChange::Access},
        {"password case", [](RouterSettings& s) { CopyText(s.password, "Geheim"); }, SettingsChange::Access},
        {"exclusive", [](RouterSettings& s) { s.exclusive = 1; }, SettingsChange::Access},
        {"address", [](RouterSettings& s) { CopyText(s.address, "10.0.0.6"); }, SettingsChange::Address},
        {"netmask", [](RouterSettings& s) { CopyText(s.netmask, "255.255.0.0"); }, SettingsChange::Address},
        {"phone", [](RouterSettings& s) { CopyText(s.phoneNumber, "0"); }, SettingsChange::Address},
        {"password and netmask",
         [](RouterSettings& s) {
             CopyText(s.password, "neu");
             CopyText(s.netmask, "255.255.0.0");
         },
         SettingsChange::AccessAndAddress},
        {"version and netmask",
         [](RouterSettings& s) {
             CopyText(s.firmwareVersion, "4.20");
             CopyText(s.netmask, "255.255.0.0");
         },
         SettingsChange::Firmware},
        {"version case", [](RouterSettings& s) { CopyText(s.firmwareVersion, "4.12A"); }, SettingsChange::Firmware},
        {"D channel", [](RouterSettings& s) { s.dChannel = kDChannel1TR6; }, SettingsChange::Firmware},
        {"line type and password",
         [](RouterSettings& s) {
             s.lineType = kLineFV64S;
             CopyText(s.password, "neu");
         },
         SettingsChange::Firmware},
    };
    // Every case starts again from base, so changes never pile up from one case to the next, and
    // SCOPED_TRACE names the case that fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RouterSettings next = base;
        c.change(next);
        EXPECT_EQ(ClassifySettingsChange(base, next), c.expected);
    }
}

TEST(SettingsChange, ProgressTexts) {
    // Below 100 the text carries the percentage; exactly 100 switches to the waiting text, because
    // the transfer is done and only the router's answer is outstanding.
    EXPECT_EQ(FirmwareProgressText(0), "Router wird mit Firmware geladen: 0%.");
    EXPECT_EQ(FirmwareProgressText(42), "Router wird mit Firmware geladen: 42%.");
    EXPECT_EQ(FirmwareProgressText(100), "Warten auf die Rückmeldung vom Router.");
    FirmwareRetry retry;
    retry.attempt = 2;
    retry.attempts = 8;
    retry.seconds = 35;
    EXPECT_EQ(FirmwareRetryText(retry), "Verbindung zum Lader unterbrochen – Versuch 2 von 8 (35 s)");
    // A download that leaves the router in its loader says how to finish it.
    EXPECT_EQ(ErrorNotice(kLoaderWaiting).Text(),
              "Der Router wartet in seinem Lader auf die Firmware. Eine neue Netzsuche zeigt ihn als \"im Lader\"; "
              "wählen Sie ihn dort aus und laden Sie die Firmware erneut.");
    // The placeholders are filled in the order given: hardware address first, then version.
    EXPECT_EQ(FormatMessage(MessageId::CliFirmwareInLoader, {std::string("00-80-12-55-00-01"), std::string("5.01")}),
              "Der Router wartet in seinem Lader auf die Firmware. Laden Sie sie mit kaldexctl firmware "
              "00-80-12-55-00-01 --version 5.01.");
}

// Sets an environment variable for the scope.
class ScopedEnvironment {
public:
    // The old value is copied into old_ before setenv runs, because a later setenv may invalidate
    // the pointer getenv returned. A null value unsets the variable. name_ keeps only the caller's
    // pointer, so the name must outlive the object; string literals do.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores the earlier value, or removes the variable if there was none before, so later tests
    // see the environment as it was.
    ~ScopedEnvironment() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The inner scopes restore both variables before the backups are written. An absolute
// XDG_DATA_HOME is used directly. A relative one is ignored in favour of HOME/.local/share, with
// kaldex/backups appended in either case.
TEST(ConfigurationBackup, PrivateFilesNamedByHardwareAndTimeThatReadBack) {
    TempDirectory home;
    {
        ScopedEnvironment data("XDG_DATA_HOME", home.Path().c_str());
        EXPECT_EQ(DefaultBackupDirectory(), home.Path() + "/kaldex/backups");
    }
    {
        ScopedEnvironment data("XDG_DATA_HOME", "relative/dir");
        ScopedEnvironment user("HOME", home.Path().c_str());
        EXPECT_EQ(DefaultBackupDirectory(), home.Path() + "/.local/share/kaldex/backups");
    }

    TargetList targets = MakeTargetList();
    RouteList routes = MakeRouteList();
    FilterList filters = MakeFilterList();
    RouteEntry* route = AllocateRecord<RouteEntry>();
    CopyText(route->netmask, "255.255.255.0");
    CopyText(route->match, "10.1.1.0");
    CopyText(route->gateway, "10.0.0.9");
    routes.Append(route);
    filters.Append(CloneFilter(DefaultAcceptFilter()));
    RouterSettings settings{};

    const std::string directory = home.Path() + "/kaldex/backups";
    // Two writes for the same hardware address can fall in the same second; the second must still
    // get its own file, which the optional -N suffix in the name pattern allows.
    const BackupResult first =
        WriteConfigurationBackup(directory, "00-80-12-34-56-78", targets, routes, filters, settings);
    const BackupResult second =
        WriteConfigurationBackup(directory, "00-80-12-34-56-78", targets, routes, filters, settings);
    ASSERT_EQ(first.error, 0);
    ASSERT_EQ(second.error, 0);
    EXPECT_NE(first.path, second.path);
    EXPECT_TRUE(std::regex_match(fs::path(first.path).filename().string(),
                                 std::regex(R"(00-80-12-34-56-78_\d{8}-\d{6}(-\d+)?\.cfg)")))
        << first.path;
    // The file must be readable only by its owner (0600), and the directory, created on demand,
    // only by its owner (0700).
    struct stat info {};
    ASSERT_EQ(::stat(first.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    TargetList t = MakeTargetList();
    RouteList r = MakeRouteList();
    FilterList f = MakeFilterList();
    // ElementAt is 1-based here: with Count 1 the single route is element 1, and it must equal the
    // route that was written.
    ASSERT_EQ(ReadConfigurationFile(first.path, kLineDialUp, t, r, f).code, kConfigReadOk);
    ASSERT_EQ(r.Count(), 1u);
    EXPECT_EQ(CompareRoutes(*r.ElementAt(1), *route), 0);

    // A directory that cannot be made: the errno, no file.
    std::ofstream(home.File("plain")) << "x";
    // A regular file stands where a directory component must be made, so creation fails with a
    // nonzero errno. An empty directory name yields ENOENT.
    const BackupResult refused =
        WriteConfigurationBackup(home.File("plain") + "/b", "00-80-12-34-56-78", targets, routes, filters, settings);
    EXPECT_NE(refused.error, 0);
    EXPECT_EQ(WriteConfigurationBackup("", "x", targets, routes, filters, settings).error, ENOENT);
}

TEST(ConfigurationBackup, TheNewestOfAHardwareAddressReadsBackWhole) {
    TempDirectory home;
    TargetList targets = MakeTargetList();
    RouteList routes = MakeRouteList();
    FilterList filters = MakeFilterList();
    RouteEntry* route = AllocateRecord<RouteEntry>();
    CopyText(route->netmask, "255.255.255.0");
    CopyText(route->match, "10.1.1.0");
    CopyText(route->gateway, "10.0.0.9");
    routes.Append(route);
    filters.Append(CloneFilter(DefaultAcceptFilter()));
    RouterSettings settings{};
    CopyText(settings.address, "10.0.0.5");
    CopyText(settings.netmask, "255.255.0.0");
    CopyText(settings.phoneNumber, "0301234567");
    CopyText(settings.firmwareVersion, "4.12");
    settings.dChannel = kDChannel1TR6;
    settings.lineType = kLineFVS01;
    RouterSettings other = settings;
    CopyText(other.address, "10.0.0.99");

    const std::string hw = "00-80-12-34-56-78";
    const std::pair<std::string, const RouterSettings*> files[] = {
        {hw + "_20261130-235959.cfg", &other},
        {hw + "_20261201-101010.cfg", &other},
        {hw + "_20261201-101010-2.cfg", &settings},  // the same second, written later
        {hw + "_junk.cfg", &other},
        {"00-80-12-34-56-79_20271231-000000.cfg", &other},
    };
    for (const auto& [name, written] : files)
        std::ofstream(home.File(name)) << ConfigurationFileText(targets, routes, filters, *written);

    const std::string newest = NewestConfigurationBackup(home.Path(), hw);
    EXPECT_EQ(fs::path(newest).filename(), hw + "_20261201-101010-2.cfg");
    // An address with no files, and a directory that does not exist, both give an empty path
    // rather than an error.
    EXPECT_EQ(NewestConfigurationBackup(home.Path(), "00-80-12-34-56-7a"), "");
    EXPECT_EQ(NewestConfigurationBackup(home.File("missing"), hw), "");

    RouterConfiguration read;
    ASSERT_EQ(ReadConfigurationBackup(newest, read).code, kConfigReadOk);
    EXPECT_EQ(TextOf(read.settings.address), "10.0.0.5");
    EXPECT_EQ(TextOf(read.settings.netmask), "255.255.0.0");
    EXPECT_EQ(TextOf(read.settings.phoneNumber), "0301234567");
    EXPECT_EQ(TextOf(read.settings.firmwareVersion), "4.12");
    EXPECT_EQ(read.settings.dChannel, kDChannel1TR6);
    EXPECT_EQ(read.settings.lineType, kLineFVS01);
    ASSERT_EQ(read.routes.Count(), 1u);
    EXPECT_EQ(CompareRoutes(*read.routes.ElementAt(1), *route), 0);

    // A file without an address in its header is no backup to load from.
    std::ofstream(home.File("plain.cfg")) << "Line_Targets:\n";
    RouterConfiguration untouched;
    EXPECT_EQ(ReadConfigurationBackup(home.File("plain.cfg"), untouched).code, kConfigBadLineFormat);
    EXPECT_EQ(ReadConfigurationBackup(home.File("none.cfg"), untouched).code, kConfigOpenFailed);
}

// Adds one registered router with known lists and a private backup directory to SessionTest, plus
// helpers that read what the router received and what was backed up.
class SettingsApplyTest : public SessionTest {
protected:
    // The base setup must run first, because it creates the session and network this body uses.
    // The backups subdirectory does not exist yet, so every test that expects a backup also checks
    // that the session creates it.
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_FALSE(backupDir.Path().empty());
        AddRouter(kRouterAddress, kRouterHardware);
        Router().targets = {TargetEntry(0x0A000063, "0621", 1500, 8, 7), TargetEntry(0x0A000064, "0622", 1500, 8, 7)};
        Router().routes = {Route(0xFFFFFF00u, 0x0A010100u, 0x0A000063u)};
        session->SetBackupDirectory(backupDir.File("backups"));
    }

    // Reads the settings the session currently holds, which a successful or partly successful
    // apply overwrites.
    const RouterSettings& Held() const { return session->State().configuration.settings; }

    // The loader is looked for every three seconds; the transfer itself takes no time.
    void LetTheDownloadRun() {
        // At most ten one-second ticks, stopping as soon as the session reports the download over;
        // ten seconds covers a few loader polls.
        for (int second = 0; second < 10 && session->Downloading(); ++second) Tick(1);
    }
    // Builds a simulated image for the version and stores it under the name sim::FirmwareFileName
    // gives that recipe in firmwareDir, where the firmware tests expect the session to find it.
    void WriteFirmware(const std::string& version, bool dss1 = true) {
        std::string error;
        sim::FirmwareRecipe recipe;
        recipe.version = version;
        recipe.dss1 = dss1;
        ASSERT_TRUE(sim::WriteFirmwareFile(fs::path(firmwareDir.Path()) / sim::FirmwareFileName(recipe), recipe, error))
            << error;
    }
    // A missing directory yields an empty list instead of throwing, via the ignored error_code.
    // Iteration order is unspecified, so tests use front() only after checking that a single file
    // exists.
    std::vector<std::string> Backups() const {
        std::vector<std::string> files;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(backupDir.File("backups"), ignored))
            files.push_back(entry.path().string());
        return files;
    }
    // The commands the router received since the log-in, in order, by name.
    std::vector<Command> Requests(std::initializer_list<Command> of) const {
        std::vector<Command> seen;
        for (const Datagram& d : routers.front()->Peer().inbox)
            for (Command c : of)
                if (d.Command() == static_cast<std::uint16_t>(c) && d.Sequence() != 0) seen.push_back(c);
        return seen;
    }

    TempDirectory backupDir;
};

// A new password and the exclusive flag are both access changes, so exactly one SetPassword goes
// out and no WriteSettings.
TEST_F(SettingsApplyTest, OnlyThePasswordChangedSendsOnePasswordChange) {
    Router().password = "geheim";
    session->SetPasswordSupplier([](RouterSession::PasswordReply reply) { reply("geheim"); });
    ScanAndLogIn();
    RouterSettings next = Held();
    CopyText(next.password, "neu");
    next.exclusive = 1;

    EXPECT_EQ(session->ApplyRouterSettings(next), ApplyOutcome::Sent);
    Settle();
    EXPECT_EQ(Requests({Command::SetPassword, Command::WriteSettings}), std::vector<Command>{Command::SetPassword});
    const Bytes p = Router().Received(Command::SetPassword).front().Payload();
    // 23 bytes: a 2-byte big-endian key, the exclusive byte, then 10 bytes each of the new and the
    // old password, both scrambled with that key (2 + 1 + 10 + 10).
    ASSERT_EQ(p.size(), 23u);
    const std::uint16_t key = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    EXPECT_EQ(p[2], 0xFF);  // exclusive
    EXPECT_EQ(Bytes(p.begin() + 3, p.begin() + 13), ScrambledPassword("neu", key));
    EXPECT_EQ(Bytes(p.begin() + 13, p.end()), ScrambledPassword("geheim", key));

    // A single information notice. Afterwards the held settings carry both changes, the router's
    // row is marked exclusive for this host, and the session stays logged in.
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{kSaved});
    EXPECT_EQ(events.back().notice.level, NoticeLevel::Information);
    EXPECT_EQ(TextOf(Held().password), "neu");
    EXPECT_EQ(Held().exclusive, 1);
    EXPECT_TRUE(session->Routers().At(1)->exclusiveHere);
    EXPECT_TRUE(session->LoggedIn());

    // The same settings again: nothing to send.
    EXPECT_EQ(session->ApplyRouterSettings(next), ApplyOutcome::Nothing);
}

// A password change plus address-class changes sends SetPassword first, then WriteSettings, and
// raises one notice for both.
TEST_F(SettingsApplyTest, PasswordAndNetmaskThenOneMessage) {
    ScanAndLogIn();
    RouterSettings next = Held();
    CopyText(next.password, "neu");
    CopyText(next.netmask, "255.255.0.0");
    CopyText(next.phoneNumber, "0409876");

    // At risk from the password request until the settings are stored too.
    Router().holdReplies = true;
    EXPECT_EQ(session->ApplyRouterSettings(next), ApplyOutcome::Sent);
    EXPECT_TRUE(session->RouterAtRisk());
    Settle();
    Router().ReleaseHeld();
    Settle();
    EXPECT_EQ(Requests({Command::SetPassword, Command::WriteSettings}),
              (std::vector<Command>{Command::SetPassword, Command::WriteSettings}));
    EXPECT_TRUE(session->RouterAtRisk());
    Router().holdReplies = false;
    Router().ReleaseHeld();
    Settle();
    EXPECT_FALSE(session->RouterAtRisk());
    const Bytes w = Router().Received(Command::WriteSettings).front().Payload();
    // The settings payload is the address and netmask as big-endian 32-bit values, the phone
    // number padded to 20 bytes, then the line type byte.
    EXPECT_EQ(w, Cat({Be32(kRouterAddress), Be32(0xFFFF0000u), Text("0409876", 20), Bytes{kLineDialUp}}));
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{kSaved});
    EXPECT_EQ(TextOf(Held().netmask), "255.255.0.0");
    EXPECT_EQ(TextOf(Held().password), "neu");
}

// A netmask alone is an address change, so only WriteSettings goes out.
TEST_F(SettingsApplyTest, NetmaskOnlyWritesTheSettingsAndAFailureKeepsWhatWasStored) {
    ScanAndLogIn();
    RouterSettings next = Held();
    CopyText(next.netmask, "255.255.0.0");
    EXPECT_EQ(session->ApplyRouterSettings(next), ApplyOutcome::Sent);
    Settle();
    EXPECT_EQ(Requests({Command::SetPassword, Command::WriteSettings}), std::vector<Command>{Command::WriteSettings});
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{kSaved});

    // The password is stored, the settings write fails: the login state has
    // the new password and the netmask the router still holds.
    session->LogOut();
    session->LogIn(1);
    Settle();
    // WriteSettings now fails while SetPassword still succeeds. The held state must take the
    // stored password but keep the netmask the router still has, and the risk flag must drop with
    // the failure.
    Router().settingsResult = kFlashWriteFailed;
    events.clear();
    next = Held();
    CopyText(next.password, "neu");
    CopyText(next.netmask, "255.0.0.0");
    EXPECT_EQ(session->ApplyRouterSettings(next), ApplyOutcome::Sent);
    Settle();
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{kFlashFailed});
    EXPECT_FALSE(session->RouterAtRisk());
    EXPECT_EQ(TextOf(Held().password), "neu");
    EXPECT_EQ(TextOf(Held().netmask), "255.255.255.0");
}

// Three versions cover three failures: a directory where the image should be, a file too short to
// be an image, and no file at all. Each must be refused before any datagram is sent or a backup is
// written, leaving the session logged in.
TEST_F(SettingsApplyTest, FirmwareThatCannotBeLoadedSendsNothing) {
    ScanAndLogIn();
    fs::create_directory(fs::path(firmwareDir.Path()) / "fw_dss1.5.00");  // a directory, not an image
    std::ofstream(firmwareDir.File("fw_dss1.5.01")) << "too short to be an image";
    for (const char* version : {"5.00", "5.01", "5.02"}) {
        SCOPED_TRACE(version);
        RouterSettings next = Held();
        CopyText(next.firmwareVersion, version);
        const std::size_t sent = net.Sent().size();
        events.clear();
        EXPECT_EQ(session->ApplyRouterSettings(next), ApplyOutcome::Refused);
        Settle();
        EXPECT_EQ(net.Sent().size(), sent);
        EXPECT_EQ(NoticeTexts(), std::vector<std::string>{kInvalidFirmware});
        EXPECT_EQ(events.back().notice.level, NoticeLevel::Exclamation);
        EXPECT_TRUE(Backups().empty());  // nothing happened that it would back
        EXPECT_TRUE(session->LoggedIn());
    }
}

// The router is added by address after four ticks of scanning, so the session never learned its
// hardware address. The firmware change is refused with kNoHardware, and the router is never
// reset.
TEST_F(SettingsApplyTest, ARouterAddedByHandTakesNoFirmware) {
    WriteFirmware("5.01");
    ASSERT_TRUE(session->StartScan());
    Tick(4);
    routers.push_back(std::make_unique<FakeRouter>(net, loop, 0x0A000009));
    const std::size_t position = session->AddRouter(0x0A000009);
    session->LogIn(position);
    Settle();
    ASSERT_TRUE(session->LoggedIn());
    events.clear();
    RouterSettings next = Held();
    CopyText(next.firmwareVersion, "5.01");
    EXPECT_EQ(session->ApplyRouterSettings(next), ApplyOutcome::Refused);
    Settle();
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{kNoHardware});
    EXPECT_EQ(routers.back()->resets, 0);
}

// The firmware change also takes the new netmask into the image instead of sending WriteSettings.
// The backup is written synchronously, before ApplyRouterSettings returns.
TEST_F(SettingsApplyTest, FirmwareDownloadCarriesTheWorkingListsAndGivesTheRowItsNewIdentity) {
    WriteFirmware("5.01");
    ScanAndLogIn();
    const RouterConfiguration before = session->State().configuration.Copy();
    RouterSettings next = Held();
    CopyText(next.firmwareVersion, "5.01");
    CopyText(next.netmask, "255.255.0.0");  // travels with the download

    EXPECT_EQ(session->ApplyRouterSettings(next), ApplyOutcome::DownloadStarted);
    EXPECT_TRUE(session->Downloading());
    EXPECT_TRUE(session->RouterAtRisk());
    // The configuration was saved before anything went out.
    ASSERT_EQ(Backups().size(), 1u);
    EXPECT_EQ(session->BackupFile(), Backups().front());
    TargetList t = MakeTargetList();
    RouteList r = MakeRouteList();
    FilterList f = MakeFilterList();
    ASSERT_EQ(ReadConfigurationFile(Backups().front(), kLineDialUp, t, r, f).code, kConfigReadOk);
    EXPECT_EQ(t.Count(), before.targets.Count());
    EXPECT_EQ(r.Count(), before.routes.Count());

    // A full run resets the router once and reports progress from 0 to 100 without going
    // backwards. Apart from progress, the only events are RouterReplaced and then a closing
    // LoginResult, which is not open. The lists are dropped, and the row shows the hardware
    // address with the address the router came back on.
    LetTheDownloadRun();
    EXPECT_EQ(Router().resets, 1);
    std::vector<int> progress;
    std::vector<SessionEventKind> kinds;
    std::string replacedRow;
    for (const SessionEvent& e : events) {
        if (e.kind == SessionEventKind::FirmwareProgress)
            progress.push_back(e.percent);
        else
            kinds.push_back(e.kind);
        // Takes the row text carried by the replacement event, which must match the row the list
        // now holds.
        if (e.kind == SessionEventKind::RouterReplaced && e.router) replacedRow = e.router->rowText;
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(kinds, (std::vector<SessionEventKind>{SessionEventKind::RouterReplaced, SessionEventKind::LoginResult}));
    EXPECT_FALSE(events.back().open);
    EXPECT_FALSE(session->Downloading());
    EXPECT_FALSE(session->RouterAtRisk());
    EXPECT_FALSE(session->State().hasLists);
    EXPECT_EQ(session->Routers().At(1)->rowText, " 00-80-12-34-56-78\t10.0.0.5 ");
    EXPECT_EQ(replacedRow, session->Routers().At(1)->rowText);
    EXPECT_EQ(session->State().addressText, "10.0.0.5");
    EXPECT_TRUE(Requests({Command::SetPassword, Command::WriteSettings}).empty());

    // The image read back from the fake router carries the new netmask and version and as many
    // targets, routes and filters as the session held before.
    sim::RouterFlash loaded;
    std::string error;
    ASSERT_TRUE(sim::ReadImageConfiguration(Router().image, loaded, error)) << error;
    EXPECT_EQ(loaded.netmask, 0xFFFF0000u);
    EXPECT_EQ(loaded.firmware, "5.01");
    EXPECT_EQ(loaded.targets.size(), before.targets.Count());
    EXPECT_EQ(loaded.routes.size(), before.routes.Count());
    EXPECT_EQ(loaded.filters.size(), before.filters.Count());
}

// Each case removes earlier backups and scans afresh, using StartScan the first time and Rescan
// after that, so backup counts and resets are per case. In both cases the image carries no routes
// or filters.
TEST_F(SettingsApplyTest, TheListsThatTravelWithTheFirmware) {
    WriteFirmware("5.01");
    struct Case {
        const char* what;
        bool withoutLogIn;
        std::uint8_t lineType;
        std::size_t targets;  // in the image
        bool backup;
    };
    const Case cases[] = {
        // A leased line takes none, but the lists it drops are saved.
        {"leased line", false, kLineFV64S, 0, true},
        // Without a log-in the router is not reset and has no lists to save.
        {"without log-in", true, kLineDialUp, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(backupDir.File("backups"));
        // With reportedAddress 0 the log-in below does not succeed, so the session holds no lists;
        // the router is then put into its loader directly.
        Router().reportedAddress = c.withoutLogIn ? 0 : kRouterAddress;
        const int resets = Router().resets;
        ASSERT_TRUE(session->Started() ? session->Rescan() : session->StartScan());
        Tick(4);
        session->LogIn(1);
        Settle();
        events.clear();
        RouterSettings next = Held();
        CopyText(next.address, "10.0.0.5");  // the loader stays where it is
        CopyText(next.netmask, "255.255.255.0");
        CopyText(next.firmwareVersion, "5.01");
        next.dChannel = kDChannelDss1;
        next.lineType = c.lineType;
        if (c.withoutLogIn) Router().inLoader = true;
        ASSERT_EQ(session->ApplyRouterSettings(next), ApplyOutcome::DownloadStarted);
        EXPECT_EQ(Backups().size(), c.backup ? 1u : 0u);
        LetTheDownloadRun();
        EXPECT_EQ(Router().resets, resets + (c.withoutLogIn ? 0 : 1));
        ASSERT_FALSE(session->Downloading());
        sim::RouterFlash loaded;
        std::string error;
        ASSERT_TRUE(sim::ReadImageConfiguration(Router().image, loaded, error)) << error;
        EXPECT_EQ(loaded.lineType, c.lineType);
        EXPECT_EQ(loaded.targets.size(), c.targets);
        EXPECT_TRUE(loaded.routes.empty());
        EXPECT_TRUE(loaded.filters.empty());
        if (c.backup) {
            TargetList t = MakeTargetList();
            RouteList r = MakeRouteList();
            FilterList f = MakeFilterList();
            ASSERT_EQ(ReadConfigurationFile(Backups().front(), kLineDialUp, t, r, f).code, kConfigReadOk);
            EXPECT_EQ(t.Count(), 2u);
        }
    }
}

// With scans unanswered, the session never finds the loader after the reset. 121 ticks run past
// its timeout, which ends the download with a Stop notice carrying kResetTimeout and naming the
// backup file. The download, risk and protocol-busy flags must all be clear afterwards.
TEST_F(SettingsApplyTest, AFailedDownloadNamesTheBackup) {
    WriteFirmware("5.01");
    ScanAndLogIn();
    Router().answersScans = false;  // the loader never shows
    RouterSettings next = Held();
    CopyText(next.firmwareVersion, "5.01");
    ASSERT_EQ(session->ApplyRouterSettings(next), ApplyOutcome::DownloadStarted);
    ASSERT_EQ(Backups().size(), 1u);
    Tick(121);
    EXPECT_EQ(NoticeTexts(),
              std::vector<std::string>{kResetFailed + kBackupNamed + Backups().front() + "\ngesichert."});
    EXPECT_EQ(events.back().notice.level, NoticeLevel::Stop);
    EXPECT_EQ(events.back().notice.code, kResetTimeout);
    EXPECT_FALSE(session->Downloading());
    EXPECT_FALSE(session->RouterAtRisk());
    EXPECT_FALSE(session->ProtocolBusy());
}

// The backup directory lies under a regular file, so the backup cannot be made. The download is
// refused before anything is sent and the session stays logged in.
TEST_F(SettingsApplyTest, ABackupThatCannotBeWrittenStopsTheDownload) {
    WriteFirmware("5.01");
    ScanAndLogIn();
    std::ofstream(backupDir.File("plain")) << "x";
    session->SetBackupDirectory(backupDir.File("plain") + "/backups");
    RouterSettings next = Held();
    CopyText(next.firmwareVersion, "5.01");
    const std::size_t sent = net.Sent().size();
    EXPECT_EQ(session->ApplyRouterSettings(next), ApplyOutcome::Refused);
    Settle();
    EXPECT_EQ(net.Sent().size(), sent);
    ASSERT_EQ(NoticeTexts().size(), 1u);
    // rfind with position 0 is a prefix test: the notice must begin with the failure sentence
    // followed by the directory path.
    EXPECT_EQ(NoticeTexts()[0].rfind(
                  "Die Konfiguration des Routers konnte vor dem Firmware-Download nicht gesichert werden:\n" +
                      backupDir.File("plain"),
                  0),
              0u)
        << NoticeTexts()[0];
    EXPECT_NE(NoticeTexts()[0].find("\nDer Firmware-Download wurde nicht gestartet."), std::string::npos);
    EXPECT_TRUE(session->LoggedIn());
}

}  // namespace
}  // namespace kaldex::test

namespace kaldex::test {
namespace {

// Writes a backup as a download would have, with a changed netmask, then logs out and puts the
// router into its loader with no address. Rescanning lists it with "(im Lader)", and NewestBackup
// finds the backup by the row's hardware address. LoadIntoLoader loads firmware, settings and
// lists from that backup and reuses its path, so no new backup is written. No reset is needed, and
// the row regains its address.
TEST_F(SettingsApplyTest, ARouterInItsLoaderComesBackWithTheListsOfItsNewestBackup) {
    WriteFirmware("5.01");
    // What the last download saved: the router's address, number and lists.
    ScanAndLogIn();
    RouterSettings saved = Held();
    CopyText(saved.netmask, "255.255.0.0");
    const RouterConfiguration& held = session->State().configuration;
    const BackupResult backup = WriteConfigurationBackup(backupDir.File("backups"), "00-80-12-34-56-78", held.targets,
                                                         held.routes, held.filters, saved);
    ASSERT_EQ(backup.error, 0);
    session->LogOut();

    // The download failed: the router waits in its loader.
    Router().reportedAddress = 0;
    Router().inLoader = true;
    const int resets = Router().resets;
    ASSERT_TRUE(session->Rescan());
    Tick(4);
    ASSERT_EQ(session->Routers().Count(), 1u);
    EXPECT_TRUE(session->Routers().At(1)->inLoader);
    EXPECT_EQ(session->Routers().At(1)->rowText, " 00-80-12-34-56-78\t--------- (im Lader) ");
    ASSERT_EQ(session->NewestBackup(1), backup.path);

    RouterConfiguration lists;
    ASSERT_EQ(ReadConfigurationBackup(backup.path, lists).code, kConfigReadOk);
    RouterSettings next = lists.settings;
    CopyText(next.firmwareVersion, "5.01");
    events.clear();
    EXPECT_EQ(session->LoadIntoLoader(1, next, &lists, backup.path), ApplyOutcome::DownloadStarted);
    EXPECT_EQ(session->BackupFile(), backup.path);
    LetTheDownloadRun();
    ASSERT_FALSE(session->Downloading());
    EXPECT_EQ(Router().resets, resets);  // no reset: it was in its loader already
    EXPECT_EQ(session->Routers().At(1)->rowText, " 00-80-12-34-56-78\t10.0.0.5 ");
    EXPECT_FALSE(session->Routers().At(1)->inLoader);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, SessionEventKind::LoginResult);

    sim::RouterFlash loaded;
    std::string error;
    ASSERT_TRUE(sim::ReadImageConfiguration(Router().image, loaded, error)) << error;
    // The image takes the address and netmask from the backup's settings and all three lists from
    // the backup.
    EXPECT_EQ(loaded.address, kRouterAddress);
    EXPECT_EQ(loaded.netmask, 0xFFFF0000u);
    EXPECT_EQ(loaded.firmware, "5.01");
    EXPECT_EQ(loaded.targets.size(), 2u);
    EXPECT_EQ(loaded.routes.size(), 1u);
    EXPECT_FALSE(loaded.filters.empty());
    EXPECT_TRUE(Backups().size() == 1u);  // nothing new saved, nothing removed

    // A running router is no loader to load into.
    EXPECT_EQ(session->LoadIntoLoader(1, next, &lists, backup.path), ApplyOutcome::Refused);
}

}  // namespace
}  // namespace kaldex::test
