// The firmware download's progress window and its bar, and "&Router" in the
// main window on the memory network: a download with the progress window
// that ends with the router's new row, a failed one that closes the window
// and names the backup, firmware that cannot be loaded, and a password
// taken back that is not sent with the next change.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config/text.h"
#include "dialogs/firmware_progress_dialog.h"
#include "gui/main_window_fixture.h"
#include "session/settings_apply.h"
#include "support/connection_targets.h"
#include "widgets/segment_progress_bar.h"

namespace kaldex::test {
namespace {

// Drives the firmware progress dialog, the segment progress bar and the main window's router
// button. kTexts holds the German strings the widgets must show, and T reads them through map::at,
// which throws on an unknown key. The window tests send key events and close requests straight to
// the dialog, and the bar tests check computed geometry and grabbed pixels. RouterButtonTest logs
// into one FakeRouter with a loadable 5.01 image, a broken 5.02 file and a temporary backup
// directory. Each test queues a handler for every dialog it expects before clicking, then advances
// time with Tick until the session stops downloading.
const std::map<std::string, QString> kTexts = {
    {"starting", QString::fromUtf8("Beginne den Firmware-Download.")},
    {"at42", QString::fromUtf8("Router wird mit Firmware geladen: 42%.")},
    {"retry2", QString::fromUtf8("Verbindung zum Lader unterbrochen – Versuch 2 von 8 (35 s)")},
    {"waiting", QString::fromUtf8("Warten auf die Rückmeldung vom Router.")},
    {"cancel", QString::fromUtf8("Abbrechen")},
    {"saved",
     QString::fromUtf8(
         "Die Änderungen wurden im Router gesichert.\nZur Aktivierung der Änderungen den Router neu starten.")},
    {"invalid", QString::fromUtf8("Die ausgewählte Firmware ist ungültig oder beschädigt!")},
    {"resetFailed", QString::fromUtf8("Das Rücksetzen des Routers ist fehlgeschlagen!")},
    {"backupNamed", QString::fromUtf8("Die Konfiguration des Routers wurde vor dem Download in der Datei\n")},
};

QString T(const char* key) { return kTexts.at(key); }

// Sends only a key press, with no release, through sendEvent, which is synchronous, so the handler
// has run when this returns.
void SendKey(QWidget* to, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(to, &press);
}

TEST(FirmwareProgressWindow, TextsAndBar) {
    FirmwareProgressDialog progress;
    // Start puts the dialog at its starting text with position 0 before it is shown.
    progress.Start();
    progress.show();
    EXPECT_TRUE(progress.windowTitle().isEmpty());
    EXPECT_TRUE(progress.isModal());
    EXPECT_FALSE(progress.findChild<QLabel*>("iconLabel")->pixmap().isNull());
    auto* cancel = progress.findChild<QPushButton*>("cancelButton");
    EXPECT_EQ(cancel->text(), T("cancel"));
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_EQ(progress.Text(), T("starting"));
    EXPECT_EQ(progress.Position(), 0);
    progress.SetProgress(42);
    EXPECT_EQ(progress.Text(), T("at42"));
    EXPECT_EQ(progress.Position(), 42);
    // At 100 the text switches to waiting for the router's answer instead of a loading percentage.
    progress.SetProgress(100);
    EXPECT_EQ(progress.Text(), T("waiting"));
    EXPECT_EQ(progress.Position(), 100);
    // The loader was lost: the transfer starts again from its first block.
    progress.SetRetry(2, 8, 35);
    // SetRetry(2, 8, 35) fills the attempt, the total and the seconds into the retry text, and the
    // bar falls back to 0.
    EXPECT_EQ(progress.Text(), T("retry2"));
    EXPECT_EQ(progress.Position(), 0);
}

TEST(FirmwareProgressWindow, EnterAndEscapeOnlyBeep) {
    FirmwareProgressDialog progress;
    progress.show();
    SendKey(&progress, Qt::Key_Escape);
    SendKey(&progress, Qt::Key_Return);
    SendKey(&progress, Qt::Key_Enter);
    // Each of the three keys beeps once and none of them closes the dialog, so the count is
    // exactly 3.
    EXPECT_EQ(progress.Beeps(), 3);
    EXPECT_TRUE(progress.isVisible());
    // Nor does anything else close it but the program.
    progress.reject();
    progress.close();
    EXPECT_TRUE(progress.isVisible());
    // Finish is the one call here that hides the dialog, and it leaves the result Accepted.
    progress.Finish();
    EXPECT_FALSE(progress.isVisible());
    EXPECT_EQ(progress.result(), QDialog::Accepted);
}

TEST(SegmentBar, Geometry) {
    struct Case {
        int clientWidth;
        int position;
        SegmentBarGeometry expected;  // h, m, W, H, F, segments
    };
    // Example: width 204 at 42% gives an 8-pixel pitch, a filled width of 83 and 11 segments. At
    // 100% the fill is 198 with 25 segments, and at 0 nothing is filled.
    const Case cases[] = {
        {204, 42, {8, 4, 204, 16, 83, 11}},   {204, 100, {8, 4, 204, 16, 198, 25}},
        {204, 0, {8, 4, 204, 16, 0, 0}},      {260, 1, {10, 4, 254, 18, 2, 1}},
        {400, 50, {16, 7, 404, 30, 199, 13}}, {24, 100, {0, 1, 4, 2, -2, 0}},  // too narrow for a segment
    };
    for (const Case& c : cases) {
        // The trace label packs width and position together, for example 204042 for width 204 at
        // 42, so a failure names its case.
        SCOPED_TRACE(c.clientWidth * 1000 + c.position);
        const SegmentBarGeometry g = SegmentBarLayout(c.clientWidth, c.position);
        EXPECT_EQ(g.pitch, c.expected.pitch);
        EXPECT_EQ(g.margin, c.expected.margin);
        EXPECT_EQ(g.width, c.expected.width);
        EXPECT_EQ(g.height, c.expected.height);
        EXPECT_EQ(g.filled, c.expected.filled);
        EXPECT_EQ(g.segments, c.expected.segments);
    }
}

TEST(SegmentBar, DrawsTheSunkenFrameAndTheSegments) {
    SegmentProgressBar bar;
    // This is the same 204 by 16 bar at 42 as the first geometry case. Segments start at x 3 and y
    // 4, repeat every 8 pixels, are 6 pixels wide and 8 rows tall, and exactly 11 are drawn.
    bar.resize(204, 16);
    bar.setPosition(42);
    const QImage image = bar.grab().toImage();
    const auto at = [&](int x, int y) { return image.pixelColor(x, y); };
    // Grey shadow runs along the top and left, white light along the bottom and right, and the
    // segments are dark blue.
    const QColor shadow(128, 128, 128), light(255, 255, 255), segment(0, 0, 128);
    EXPECT_EQ(at(5, 0), shadow);                    // top row
    EXPECT_EQ(at(0, 8), shadow);                    // left column
    EXPECT_EQ(at(5, 15), light);                    // bottom row
    EXPECT_EQ(at(203, 8), light);                   // right column
    EXPECT_EQ(at(3, 4), segment);                   // first segment, top left
    // Ten pitches on from x 3 is the eleventh segment. Adding 5 gives its last column, and y 11 is
    // its last row.
    EXPECT_EQ(at(3 + 10 * 8 + 5, 4 + 7), segment);  // the eleventh, bottom right
    EXPECT_NE(at(3 + 10 * 8 + 6, 8), segment);      // the gap after it
    EXPECT_NE(at(3 + 11 * 8, 8), segment);          // no twelfth
    EXPECT_NE(at(3, 3), segment);                   // the margin above
}

// A firmware image as the loader takes it: 0x60000 bytes, the marker, and
// the configuration area at 0x5C000.
void WriteImage(const std::string& path) {
    // Every byte is zero except the four written below.
    std::vector<char> image(0x60000, 0);
    // The configuration area's offset counted in 16-byte units, plus 0x8000: 0x5C000 / 16 =
    // 0x5C00, giving 0xDC00.
    const std::uint16_t paragraph = 0x8000 + 0x5C000 / 16;
    // Stored low byte first: 0x00 at 0x5FFF6 and 0xDC at 0x5FFF7.
    image[0x5FFF6] = static_cast<char>(paragraph & 0xFF);
    image[0x5FFF7] = static_cast<char>(paragraph >> 8);
    image[0x5FFFC] = 0x24;
    image[0x5FFFD] = 0x42;
    // The temporary stream writes every byte and closes at the end of the statement, before
    // anything reads the file.
    std::ofstream(path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
}

constexpr Ipv4Value kRouterAddress = 0x0A000005;  // 10.0.0.5
const QString kRow = " 00-80-12-00-00-05\t10.0.0.5 ";

class RouterButtonTest : public MainWindowTest {
protected:
    // Each test starts logged into the one router with one connection target and an empty backup
    // directory. Messages from the log-in are cleared so a test sees only its own.
    void SetUp() override {
        MainWindowTest::SetUp();
        ASSERT_TRUE(backups.isValid());
        FakeRouter& router = AddRouter(kRouterAddress, {0, 0x80, 0x12, 0, 0, 5});
        router.targets = {TargetEntry(0x0A000063, "0621", 1500, 8, 7)};
        session->SetBackupDirectory(backups.path().toStdString());
        WriteImage(firmwareDir.filePath("fw_dss1.5.01").toStdString());
        std::ofstream(firmwareDir.filePath("fw_dss1.5.02").toStdString()) << "not an image";
        OpenAndScan();
        LogInToRow(0);
        ASSERT_TRUE(window->LoggedIn());
        messages.clear();
    }
    // The first router added, which is the one SetUp creates.
    FakeRouter& Router() { return *routers.front(); }

    // The settings dialog: choose a firmware version, then OK.
    void ChooseFirmware(const QString& version) {
        // Handlers are queued in order: first the settings dialog, which presses the firmware
        // button and OK, then the version choice.
        dialogs.Then([](QDialog& settings) {
            Press(settings, "firmwareButton");
            Press(settings, "okButton");
        });
        dialogs.Then([version](QDialog& choice) {
            auto* list = choice.findChild<QListWidget*>("versionList");
            // value(0) yields a null item instead of failing when the version is not listed.
            list->setCurrentItem(list->findItems(version, Qt::MatchExactly).value(0));
            Press(choice, "okButton");
        });
    }
    // findChild searches the main window's children whether or not they are visible, so this still
    // finds the dialog after the window's own Progress pointer is cleared.
    FirmwareProgressDialog* ProgressWindow() const { return window->findChild<FirmwareProgressDialog*>(); }

    QTemporaryDir backups;
};

TEST_F(RouterButtonTest, AFirmwareDownloadRunsInTheProgressWindowAndEndsWithTheNewRow) {
    // What the relay hands the windows, beside the main window.
    std::vector<SessionEvent> recorded;
    // Records every event kind for as long as recorder lives, which is the whole test.
    const Subscription recorder =
        app->Relay().Receive(SessionEventKinds::All(), [&](const SessionEvent& e) { recorded.push_back(e); });
    app->Relay().SetProgressInterval(3600 * 1000);  // however slow this machine is
    ChooseFirmware("5.01");
    QString first;
    bool modal = false;
    // Runs as the progress dialog opens, capturing its first text and whether it is already modal
    // and visible.
    dialogs.Then([&](QDialog& progress) {
        first = static_cast<FirmwareProgressDialog&>(progress).Text();
        modal = progress.isModal() && progress.isVisible();
    });
    Button("routerButton")->click();
    ASSERT_TRUE(dialogs.AllAnswered());
    EXPECT_EQ(first, T("starting"));
    EXPECT_TRUE(modal);
    ASSERT_NE(window->Progress(), nullptr);  // until the download ends

    // At most ten one-second ticks, stopping as soon as the session is no longer downloading.
    for (int second = 0; second < 10 && session->Downloading(); ++second) Tick(1);
    EXPECT_EQ(window->Progress(), nullptr);
    // The dialog object remains after the download, showing the waiting text at 100.
    ASSERT_NE(ProgressWindow(), nullptr);
    EXPECT_EQ(ProgressWindow()->Text(), T("waiting"));
    EXPECT_EQ(ProgressWindow()->Position(), 100);
    EXPECT_TRUE(MessageTexts().isEmpty()) << qPrintable(MessageTexts().join("|"));
    // This download resets the logged-in router exactly once.
    EXPECT_EQ(Router().resets, 1);

    // Logged out, the router's row with its new identity, selected.
    EXPECT_FALSE(window->LoggedIn());
    EXPECT_EQ(Rows(), QStringList{kRow});
    EXPECT_EQ(List()->currentRow(), 0);
    EXPECT_TRUE(Button("loginButton")->isEnabled());
    EXPECT_FALSE(Button("routerButton")->isEnabled());
    EXPECT_FALSE(session->State().hasLists);
    // Exactly one backup file was written.
    EXPECT_EQ(QDir(backups.path()).entryList(QDir::Files).size(), 1);

    // The percentages came faster than a window can show them: the first
    // one at once, the last one kept back until the end came, then the end.
    std::vector<int> percents;
    std::vector<SessionEventKind> after;
    // Percent events go into percents. Any other event that comes after the first percent is
    // appended, in order, to after.
    for (const SessionEvent& e : recorded) {
        if (e.kind == SessionEventKind::FirmwareProgress)
            percents.push_back(e.percent);
        else if (!percents.empty())
            after.push_back(e.kind);
    }
    // With the hour-long interval set earlier, only 0 and 100 arrive.
    EXPECT_EQ(percents, (std::vector<int>{0, 100}));
    EXPECT_EQ(after, (std::vector<SessionEventKind>{SessionEventKind::RouterReplaced, SessionEventKind::LoginResult}));
}

TEST_F(RouterButtonTest, AFailedDownloadClosesTheProgressWindowAndNamesTheBackup) {
    Router().answersScans = false;  // the loader never shows
    ChooseFirmware("5.01");
    Button("routerButton")->click();
    ASSERT_NE(window->Progress(), nullptr);
    // 121 seconds pass without the loader answering, enough for the download to give up.
    Tick(121);
    EXPECT_EQ(window->Progress(), nullptr);
    EXPECT_FALSE(window->LoggedIn());
    const QStringList files = QDir(backups.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].icon, MessageIcon::Stop);
    // The stop message joins the reset failure, a blank line, and the backup text followed by the
    // backup file's full path.
    EXPECT_EQ(messages[0].text, T("resetFailed") + "\n\n" + T("backupNamed") + QDir(backups.path()).filePath(files[0]) +
                                    QString::fromUtf8("\ngesichert."));
}

TEST_F(RouterButtonTest, FirmwareThatCannotBeLoadedIsRefusedAndNothingIsSent) {
    ChooseFirmware("5.02");
    // Counted before the click, so any packet the click sent would show as a difference.
    const std::size_t sent = net.Sent().size();
    Button("routerButton")->click();
    Settle();
    EXPECT_EQ(MessageTexts(), QStringList{T("invalid")});
    EXPECT_EQ(messages[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(window->Progress(), nullptr);
    EXPECT_EQ(net.Sent().size(), sent);
    EXPECT_TRUE(window->LoggedIn());
    // The firmware is refused before any backup is written.
    EXPECT_TRUE(QDir(backups.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(RouterButtonTest, APasswordTakenBackGoesNowhere) {
    // First click: inside settings, the password dialog is filled and confirmed, then settings
    // itself is cancelled.
    dialogs.Then([](QDialog& settings) {
        Press(settings, "passwordButton");
        Press(settings, "cancelButton");
    });
    dialogs.Then([](QDialog& password) {
        Type(password, "newPasswordEdit", "neu");
        Type(password, "confirmEdit", "neu");
        Press(password, "okButton");
    });
    Button("routerButton")->click();
    // Second click changes only the netmask and confirms.
    dialogs.Then([](QDialog& settings) {
        Type(settings, "netmaskEdit", "255.255.0.0");
        Press(settings, "okButton");
    });
    Button("routerButton")->click();
    Settle();
    // The cancelled password does not go out with this write, and the write itself is sent exactly
    // once.
    EXPECT_TRUE(Router().Received(Command::SetPassword).empty());
    EXPECT_EQ(Router().Received(Command::WriteSettings).size(), 1u);
    EXPECT_EQ(MessageTexts(), QStringList{T("saved")});
    EXPECT_EQ(messages[0].icon, MessageIcon::Information);
    EXPECT_TRUE(window->LoggedIn());
}

// A router that waits in its loader: listed so, and opening it offers the firmware.
TEST_F(MainWindowTest, ARouterInItsLoaderIsOfferedFirmwareWithItsNewestBackup) {
    QTemporaryDir backups;
    ASSERT_TRUE(backups.isValid());
    FakeRouter& router = AddRouter(kRouterAddress, {0, 0x80, 0x12, 0, 0, 5});
    // A router reporting address 0 while in its loader is listed with dashes and the loader note
    // instead of an address.
    router.reportedAddress = 0;
    router.inLoader = true;
    session->SetBackupDirectory(backups.path().toStdString());
    WriteImage(firmwareDir.filePath("fw_dss1.5.01").toStdString());
    OpenAndScan();
    EXPECT_EQ(Rows(), QStringList{" 00-80-12-00-00-05\t--------- (im Lader) "});

    // No backup: the offer says what is lost; No leaves everything as it was.
    questionAnswer = QMessageBox::No;
    LogInToRow(0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].icon, MessageIcon::Question);
    EXPECT_EQ(messages[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(messages[0].text,
              QString::fromUtf8("Der Router 00-80-12-00-00-05 wartet in seinem Lader auf Firmware.\nEs gibt keine "
                                "Sicherung seiner Konfiguration: Adresse und Rufnummer sind neu einzugeben, "
                                "Verbindungsziele, Routen und Filter fehlen danach.\nFirmware jetzt laden?"));
    EXPECT_FALSE(window->LoggedIn());
    EXPECT_TRUE(Button("loginButton")->isEnabled());
    // Yes: opened without a log-in, straight into the settings dialog, as before.
    questionAnswer = QMessageBox::Yes;
    bool settingsShown = false;
    dialogs.Then([&](QDialog& settings) { settingsShown = settings.findChild<QWidget*>("firmwareButton") != nullptr; });
    Button("loginButton")->click();
    Settle();
    EXPECT_TRUE(settingsShown);
    EXPECT_TRUE(window->LoggedIn());
    EXPECT_EQ(router.opens, 0);
    Button("logoutButton")->click();

    // What the last download saved.
    TargetList targets = MakeTargetList();
    RouteList routes = MakeRouteList();
    FilterList filters = MakeFilterList();
    // The target record carries the phone number that must later turn up in the loaded image.
    ConnectionTarget* target = AllocateRecord<ConnectionTarget>();
    *target = PppTarget();
    CopyText(target->phoneNumber, "0621777");
    targets.Append(target);
    RouterSettings saved{};
    CopyText(saved.address, "10.0.0.5");
    CopyText(saved.netmask, "255.255.255.0");
    CopyText(saved.phoneNumber, "0301234567");
    CopyText(saved.firmwareVersion, "5.01");
    saved.dChannel = kDChannelDss1;
    // The backup is named by the router's MAC text and records version 5.01, which the choice
    // dialog then selects first.
    const BackupResult backup =
        WriteConfigurationBackup(backups.path().toStdString(), "00-80-12-00-00-05", targets, routes, filters, saved);
    ASSERT_EQ(backup.error, 0);

    messages.clear();
    questionAnswer = QMessageBox::Yes;
    QString chosen;
    dialogs.Then([&](QDialog& choice) {
        auto* list = choice.findChild<QListWidget*>("versionList");
        chosen = list->currentItem() ? list->currentItem()->text() : QString();
        Press(choice, "okButton");
    });
    // An empty handler still takes the progress dialog's turn, so AllAnswered holds.
    dialogs.Then([](QDialog&) {});  // the progress window
    Button("loginButton")->click();
    ASSERT_TRUE(dialogs.AllAnswered());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(
        messages[0].text,
        QString::fromUtf8("Der Router 00-80-12-00-00-05 wartet in seinem Lader auf Firmware.\nAdresse, Rufnummer, "
                          "Verbindungsziele, Routen und Filter kommen aus der letzten Sicherung\n") +
            QString::fromStdString(backup.path) + QString::fromUtf8("\nFirmware jetzt laden?"));
    EXPECT_EQ(chosen, "5.01");  // the backup's version is offered first
    ASSERT_NE(window->Progress(), nullptr);
    for (int second = 0; second < 10 && session->Downloading(); ++second) Tick(1);
    EXPECT_EQ(window->Progress(), nullptr);
    EXPECT_EQ(messages.size(), 1u) << qPrintable(MessageTexts().join("|"));

    // Back with its address, and its target in the image; it was never reset.
    EXPECT_EQ(Rows(), QStringList{kRow});
    EXPECT_FALSE(window->LoggedIn());
    EXPECT_TRUE(Button("loginButton")->isEnabled());
    // A router already in its loader needs no reset, unlike the logged-in case, where resets is 1.
    EXPECT_EQ(router.resets, 0);
    const std::string number = "0621777";
    // std::search finds the backup's phone number bytes somewhere in the image the router
    // received.
    EXPECT_NE(std::search(router.image.begin(), router.image.end(), number.begin(), number.end()), router.image.end());
}

}  // namespace
}  // namespace kaldex::test
