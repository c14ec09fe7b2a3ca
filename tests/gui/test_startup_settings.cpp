// Start-up: socket library, the settings through the real profile file,
// protocol definitions; and the settings display. The repair rules
// themselves are tested over a plain store.

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/settings_display.h"
#include "app/startup.h"
#include "config/protocol_tables.h"
#include "message_recorder.h"
#include "session/app_settings.h"
#include "session/profile_file.h"
#include "support/fake_names.h"
#include "widgets/message_box.h"

namespace kaldex {
namespace {

// The buffer is zeroed and one byte less than its size is passed, so the name stays NUL-terminated
// even if gethostname truncates it.
std::string HostName() {
    char name[257] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

using test::MessageRecorder;

// A profile of its own in a fresh directory, and this host's name answered
// by a table instead of the system's resolver.
class SettingsTest : public ::testing::Test {
protected:
    // Installs the fake name table and turns resolution off before each test, so loading the
    // settings never reaches the system's resolver.
    void SetUp() override {
        ASSERT_TRUE(directory.isValid());
        UseNameService(&names);
        SetNameResolution(false);
    }
    // Undoes the set-up in reverse order and also resets the protocol tables, which StartupTest
    // fills when it runs the start-up.
    void TearDown() override {
        SetNameResolution(false);
        UseNameService(nullptr);
        ResetProtocolTables();
    }

    QString ProfilePath() const { return directory.filePath(QStringLiteral("kaldex.ini")); }

    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before ProfileFile opens it.
    void WriteProfile(const std::string& text) { std::ofstream(ProfilePath().toStdString()) << text; }
    std::string ProfileText() const {
        QFile file(ProfilePath());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return file.readAll().toStdString();
    }
    // Reads back through QSettings in INI format, which is independent of ProfileFile, so the
    // written file is checked by a second reader.
    QString Value(const char* key) const {
        QSettings profile(ProfilePath(), QSettings::IniFormat);
        return profile.value(QLatin1String(key)).toString();
    }
    // Maps the given address to this machine's real host name in the fake table.
    void HostIs(Ipv4Value address) { names.names[address] = HostName(); }

    // Wraps a fixed list as an InterfaceSource; the lambda holds its own copy of the list, so each
    // call returns the same interfaces.
    static InterfaceSource Interfaces(std::vector<NetworkInterface> list) {
        return [list] { return list; };
    }

    QTemporaryDir directory;
    test::FakeNameService names;
};

TEST_F(SettingsTest, FirstStartWithAnEmptyProfileWritesAllFourKeys) {
    HostIs(0x7F000101u);  // 127.0.1.1: not asked, the route tells
    // The route callback below answers 0xC0A80102, which is 192.168.1.2. So eth0 is chosen over
    // lo, and its mask 0xFFFFFC00 is stored as 255.255.252.0.
    const auto interfaces = Interfaces({{"lo", 0x7F000001u, 0xFF000000u}, {"eth0", 0xC0A80102u, 0xFFFFFC00u}});
    ProfileFile profile(ProfilePath().toStdString());
    const AppSettings settings = LoadSettings(profile, interfaces, [](Ipv4Value) { return 0xC0A80102u; });

    // With an empty profile the firmware directory defaults to the current directory, so the
    // working directory is fetched to compare against it.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(settings.localAddress, 0xC0A80102u);
    EXPECT_EQ(settings.netmask, 0xFFFFFC00u);
    EXPECT_FALSE(settings.nameResolve);
    EXPECT_EQ(settings.firmwareDirectory, cwd);
    // Loading also sets the process-wide state: name resolution stays off, and CurrentAppSettings
    // returns the loaded address.
    EXPECT_FALSE(NameResolution());
    EXPECT_EQ(CurrentAppSettings().localAddress, settings.localAddress);

    const std::string text = ProfileText();
    EXPECT_NE(text.find("[Settings]"), std::string::npos) << text;
    EXPECT_EQ(Value(kProfileIpAddress), "192.168.1.2");
    EXPECT_EQ(Value(kProfileNetMask), "255.255.252.0");
    EXPECT_EQ(Value(kProfileNameResolve), "0");
    EXPECT_EQ(Value(kProfileFirmwarePath), QString::fromLocal8Bit(cwd));
    EXPECT_EQ(names.forward, 0);  // the window waits for no name server
}

TEST_F(SettingsTest, AFirmwarePathWithACommaIsOneText) {
    WriteProfile("[Settings]\nIpAddress=127.0.0.1\nNetMask=255.0.0.0\nFirmwarePath=/opt/fw,alt\nNameResolve=0\n");
    ProfileFile profile(ProfilePath().toStdString());
    EXPECT_EQ(LoadSettings(profile, Interfaces({})).firmwareDirectory, "/opt/fw,alt");
}

TEST(Profile, PathIsInTheDirectoryQtTakesForConfiguration) {
    const QByteArray saved = qgetenv("KALDEX_PROFILE");
    // Cleared so that the default location is computed; the previous value is put back afterwards
    // if it was non-empty.
    qunsetenv("KALDEX_PROFILE");
    EXPECT_EQ(DefaultProfilePath(),
              (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/kaldex.ini").toStdString());
    if (!saved.isEmpty()) qputenv("KALDEX_PROFILE", saved);
}

TEST(SocketLibrary, AgreesToVersionOnePointOneOnly) {
    SocketLibraryVersion agreed;
    EXPECT_TRUE(StartSocketLibrary(1, 1, &agreed));
    EXPECT_EQ(agreed.major, 1);
    EXPECT_EQ(agreed.minor, 1);
    EXPECT_TRUE(SocketLibraryStarted());
    // A request for 2.2 still succeeds, but the agreed version comes back as 1.1.
    EXPECT_TRUE(StartSocketLibrary(2, 2, &agreed));  // newer requests are served with 1.1
    EXPECT_EQ(agreed.major, 1);
    EXPECT_EQ(agreed.minor, 1);
    // Starts are counted, so it takes two releases after two successful starts before the library
    // counts as stopped.
    ReleaseSocketLibrary();
    EXPECT_TRUE(SocketLibraryStarted());  // counted
    ReleaseSocketLibrary();
    EXPECT_FALSE(SocketLibraryStarted());
    // Asking for 1.0 is refused, the agreed major version is set to 0, and the library is not
    // marked as started.
    EXPECT_FALSE(StartSocketLibrary(1, 0, &agreed));
    EXPECT_EQ(agreed.major, 0);
    EXPECT_FALSE(SocketLibraryStarted());
    ReleaseSocketLibrary();  // one release too many does no harm
    EXPECT_FALSE(SocketLibraryStarted());
}

class StartupTest : public SettingsTest {
protected:
    // Each call rewrites the profile with the temporary directory as the firmware path, which is
    // where WriteDefinitions puts kaldex.pro.
    int Start(const StartupOptions& options = {}) {
        WriteProfile("[Settings]\nIpAddress=127.0.0.1\nNetMask=255.0.0.0\nFirmwarePath=" +
                     directory.path().toStdString() + "\nNameResolve=0\n");
        ProfileFile profile(ProfilePath().toStdString());
        return RunStartup(profile, settings, options);
    }
    void WriteDefinitions(const std::string& text) {
        std::ofstream(directory.filePath(QStringLiteral("kaldex.pro")).toStdString()) << text;
    }

    AppSettings settings;
    MessageRecorder messages;
};

TEST_F(StartupTest, WithoutADefinitionsFileTheProgramStarts) {
    EXPECT_EQ(Start(), 0);
    EXPECT_TRUE(messages.calls.empty());
    EXPECT_EQ(settings.localAddress, 0x7F000001u);
    EXPECT_EQ(settings.firmwareDirectory, directory.path().toStdString());
    EXPECT_TRUE(SocketLibraryStarted());
    // With no definitions file, three layer-2 definitions are present.
    EXPECT_EQ(Layer2Definitions().Count(), 3u);
    // Shutting down releases the socket library that the start-up acquired.
    RunShutdown();
    EXPECT_FALSE(SocketLibraryStarted());
}

TEST_F(StartupTest, DefinitionsFromTheFirmwareDirectoryAreLoaded) {
    // A comment line followed by one definition; the start-up must find "x75long" among the loaded
    // definitions.
    WriteDefinitions("# lange Rahmen\n2:x75long base=x75 blocksize=2048 modulo=128 windowsize=64\n");
    EXPECT_EQ(Start(), 0);
    EXPECT_TRUE(messages.calls.empty());
    EXPECT_NE(Layer2Definitions().FindByName("x75long"), nullptr);
    RunShutdown();
}

TEST_F(StartupTest, AFaultyDefinitionsFileEndsTheProgram) {
    struct Case {
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        {"\n2:v base=x75 modulo=16\n",
         "Beim Lesen der Datei KALDEX.PRO ist in Zeile 2, Spalte 14 ein Fehler aufgetreten.\n"
         "Bitte überprüfen Sie den Inhalt dieser Datei."},
        {"2:short base=x75 windowsize=8\n",
         "Die Datei KALDEX.PRO enthält in Zeile 1 inkonsistente Angaben.\n"
         "Bitte überprüfen Sie den Inhalt dieser Datei."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Cleared for each case, so exactly one Stop message is expected per faulty file.
        messages.calls.clear();
        WriteDefinitions(c.file);
        EXPECT_NE(Start(), 0);
        ASSERT_EQ(messages.calls.size(), 1u);
        EXPECT_EQ(messages.calls[0].text, QString::fromUtf8(c.message));
        EXPECT_EQ(messages.calls[0].title, "VELMOND");
        EXPECT_EQ(messages.calls[0].icon, MessageIcon::Stop);
        // A faulty file must leave the socket library released even though the start-up got past
        // acquiring it.
        EXPECT_FALSE(SocketLibraryStarted());
    }
}

TEST_F(StartupTest, ASocketLibraryOfAnotherVersionEndsTheProgram) {
    const QString text = QString::fromUtf8(
        "Es wurde keine oder keine gültige SOCKET-Bibliothek gefunden.\n"
        "Installieren Sie ein gültiges Win32 TCP/IP-Protokoll!");
    StartupOptions refused;
    refused.startSocketLibrary = [](int, int, SocketLibraryVersion*) { return false; };
    StartupOptions otherVersion;
    otherVersion.startSocketLibrary = [](int, int, SocketLibraryVersion* agreed) {
        *agreed = SocketLibraryVersion{2, 0};
        return true;
    };
    // A refusal and a success at version 2.0 must each end the start-up with the same Stop
    // message.
    for (const StartupOptions* options : {&refused, &otherVersion}) {
        messages.calls.clear();
        EXPECT_NE(Start(*options), 0);
        ASSERT_EQ(messages.calls.size(), 1u);
        EXPECT_EQ(messages.calls[0].text, text);
        EXPECT_EQ(messages.calls[0].icon, MessageIcon::Stop);
    }
    EXPECT_FALSE(SocketLibraryStarted());
}

TEST(SettingsDisplay, ShowsNamesOnlyWithNameResolution) {
    AppSettings settings;
    settings.localAddress = 0xC0A80102u;
    settings.netmask = 0xFFFFFF00u;
    settings.firmwareDirectory = "/opt/velmond/fw";
    test::FakeNameService names({{0xC0A80102u, "werkbank"}, {0xFFFFFF00u, "maske"}});

    settings.nameResolve = true;
    {
        test::ScopedNameResolution resolving(names);
        EXPECT_EQ(SettingsDisplayText(settings),
                  QString::fromUtf8("Einstellungen der Oberfläche:\n\nHostname: werkbank\nNetzmaske: "
                                    "255.255.255.0\nHostnamenauflösung: 1 (on)\nFirmware-Pfad: /opt/velmond/fw"));
    }
    settings.nameResolve = false;
    // Emptied here and checked empty at the end, so any reverse look-up the display made with
    // resolution off would show up.
    names.reverse.clear();
    UseNameService(&names);
    MessageRecorder messages;
    // With a null parent the message goes to the recorder, which captures its text, icon and
    // title.
    ShowSettingsDisplay(nullptr, settings);
    UseNameService(nullptr);
    ASSERT_EQ(messages.calls.size(), 1u);
    EXPECT_EQ(messages.calls[0].text,
              QString::fromUtf8("Einstellungen der Oberfläche:\n\nHostname: 192.168.1.2\nNetzmaske: "
                                "255.255.255.0\nHostnamenauflösung: 0 (off)\nFirmware-Pfad: /opt/velmond/fw"));
    EXPECT_EQ(messages.calls[0].icon, MessageIcon::Information);
    EXPECT_EQ(messages.calls[0].title, "VELMOND");
    EXPECT_TRUE(names.reverse.empty());  // no look-up with resolution off
}

}  // namespace
}  // namespace kaldex
