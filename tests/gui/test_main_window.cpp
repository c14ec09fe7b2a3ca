// The main window's router list: scan rows, the empty scan, the enabling
// rules, routers added by hand, Escape and the logo.

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include "gui/main_window_fixture.h"
#include "support/fake_names.h"

namespace kaldex::test {
namespace {

// Checks the main window's router list against fake routers on a test network: its labels and
// fixed size, the rows a scan produces, the single line shown while a scan runs or after it found
// nothing, which controls are enabled in each state, routers added by hand, a port that fails to
// open, Escape, the logo and the screenshot after the first scan. Tests open the window with Open,
// leaving the scan running, or with OpenAndScan, which finishes it, and advance the fake clock
// with Tick; four ticks are enough to end a scan in these tests. Enabled and ExpectControls read
// all nine controls at once, so a failure names the control that differs.
const QString kSearching = QString::fromUtf8("-- Netzwerk wird nach Routern abgesucht --");
// The list's only row when a finished scan found nothing; selecting it counts as no router
// selected.
const QString kNoRouters = QString::fromUtf8("-- Keine Router im Netz gefunden --");

// Enabled state of the controls whose rules the window applies.
struct Controls {
    // One flag per control, in the order Enabled fills them; the designated initializers in the
    // tests must name them in this same order.
    bool login, logout, router, targets, connections, accounting, overview, list, rescan;
};

class MainWindowList : public MainWindowTest {
protected:
    // Fills the aggregate in the struct's field order, so the two must stay in step.
    Controls Enabled() const {
        return {Button("loginButton")->isEnabled(),       Button("logoutButton")->isEnabled(),
                Button("routerButton")->isEnabled(),      Button("targetsButton")->isEnabled(),
                Button("connectionsButton")->isEnabled(), Button("accountingButton")->isEnabled(),
                Button("overviewButton")->isEnabled(),    List()->isEnabled(),
                Action("rescanAction")->isEnabled()};
    }
    // Compares field by field so each failure carries the caption of the control that differs.
    void ExpectControls(const Controls& want) const {
        const Controls got = Enabled();
        EXPECT_EQ(got.login, want.login) << "A&nmelden";
        EXPECT_EQ(got.logout, want.logout) << "A&bmelden";
        EXPECT_EQ(got.router, want.router) << "&Router";
        EXPECT_EQ(got.targets, want.targets) << "Verbindungs&ziele";
        EXPECT_EQ(got.connections, want.connections) << "&Verbindungen";
        EXPECT_EQ(got.accounting, want.accounting) << "&Accounting";
        EXPECT_EQ(got.overview, want.overview) << "Rou&ter-Übersicht";
        EXPECT_EQ(got.list, want.list) << "list";
        EXPECT_EQ(got.rescan, want.rescan) << "&Netz erneut scannen";
    }
    void SendKey(QWidget* to, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(to, &press);
        // Settles after sending so whatever the key triggers has run when the caller asserts.
        Settle();
    }
};

TEST_F(MainWindowList, WindowLabelsAndMnemonics) {
    Open();
    EXPECT_EQ(window->windowTitle(), "VELMOND ip/ipx");
    // No maximise button and equal minimum and maximum size: the window cannot be resized.
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    const std::pair<const char*, const char*> buttons[] = {
        {"loginButton", "A&nmelden"},
        {"logoutButton", "A&bmelden"},
        {"routerButton", "&Router"},
        {"targetsButton", "Verbindungs&ziele"},
        {"connectionsButton", "&Verbindungen"},
        {"accountingButton", "&Accounting"},
        {"overviewButton", "Rou&ter-Übersicht"},
    };
    // The captions carry '&' for the Alt mnemonic, and the comparison includes it.
    for (const auto& [name, text] : buttons) EXPECT_EQ(Button(name)->text(), QString::fromUtf8(text));
    const std::pair<const char*, const char*> actions[] = {
        {"settingsAction", "&Einstellungen..."},  {"addRouterAction", "&Router hinzufügen"},
        {"rescanAction", "&Netz erneut scannen"}, {"exitAction", "&Beenden"},
        {"helpContentsAction", "&Inhalt"},        {"aboutAction", "Ü&ber KALDEX..."},
    };
    for (const auto& [name, text] : actions) EXPECT_EQ(Action(name)->text(), QString::fromUtf8(text));
    const std::pair<const char*, const char*> labels[] = {
        {"selectionCaption", "Router-Auswahl"},
        {"hardwareHeading", "H&W-Adresse"},
        {"nameHeading", "Name"},
        {"configurationCaption", "Konfiguration"},
        {"monitorCaption", "Line Monitor"},
        {"informationCaption", "Information"},
    };
    for (const auto& [name, text] : labels)
        EXPECT_EQ(window->findChild<QLabel*>(name)->text(), QString::fromUtf8(text));
    // Runs the scan that Open started to its end before the test finishes.
    Tick(4);
}

TEST_F(MainWindowList, ScanListsEachRouterOnceWithItsRowText) {
    // A answers every request; B reports A's address under another hardware
    // address; C is held by another workstation, D by this one; E has no address.
    AddRouter(0x0A000005, {0x00, 0x80, 0x12, 0x34, 0x56, 0x78});
    AddRouter(0x0A000006, {0x00, 0x80, 0x12, 0x34, 0x56, 0x79}).reportedAddress = 0x0A000005;
    // Held by another workstation: its row is wrapped in parentheses instead of a leading and
    // trailing space.
    AddRouter(0x0A000007, {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}).holder = kOtherWorkstation;
    // Held by this workstation: its row looks like a free router's, but exclusiveHere is set.
    AddRouter(0x0A000008, {0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa}).holder = kWorkstation;
    // Address 0: the row shows dashes and '(im Lader)', and addressText stays empty.
    AddRouter(0x0A000009, {0x00, 0x00, 0x00, 0x00, 0x00, 0x01}).reportedAddress = 0;

    Open();
    // While the scan runs the list holds the scan line alone, disabled: the
    // rows found so far wait outside the list.
    EXPECT_TRUE(window->Scanning());
    EXPECT_EQ(Rows(), QStringList{kSearching});
    EXPECT_FALSE(List()->isEnabled());
    EXPECT_FALSE(Action("rescanAction")->isEnabled());
    // All five routers are already known to the session while the list still shows only the scan
    // line.
    EXPECT_EQ(session->Routers().Count(), 5u);

    Tick(4);
    EXPECT_EQ(Rows(), (QStringList{
                          " 00-80-12-34-56-78\t10.0.0.5 ",
                          " 00-80-12-34-56-79\t10.0.0.5 ",
                          "(0a-0b-0c-0d-0e-0f\t10.0.0.7)",
                          " ff-ee-dd-cc-bb-aa\t10.0.0.8 ",
                          " 00-00-00-00-00-01\t--------- (im Lader) ",
                      }));
    // Each router received three scan requests during the four ticks.
    for (const auto& router : routers) EXPECT_EQ(router->Received(Command::Scan).size(), 3u);
    ASSERT_EQ(session->Routers().Count(), 5u);
    const bool exclusive[] = {false, false, false, true, false};
    // Routers() counts from 1: At(i + 1) is row i, and only D at position 4 is held by this
    // workstation.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(session->Routers().At(i + 1)->exclusiveHere, exclusive[i]) << i;
    // C's address text is the bare dotted address, without the row's parentheses.
    EXPECT_EQ(session->Routers().At(3)->addressText, "10.0.0.7");
    EXPECT_EQ(session->Routers().At(5)->addressText, "");
    EXPECT_EQ(session->Routers().At(5)->hardwareText, "00-00-00-00-00-01");

    // The end of the scan selects the first row.
    EXPECT_EQ(List()->currentRow(), 0);
    EXPECT_EQ(window->SelectedPosition(), 1u);
    EXPECT_TRUE(List()->hasFocus());
    ExpectControls({.login = true,
                    .logout = false,
                    .router = false,
                    .targets = false,
                    .connections = false,
                    .accounting = false,
                    .overview = true,
                    .list = true,
                    .rescan = true});
    EXPECT_TRUE(Button("loginButton")->isDefault());
    EXPECT_EQ(session->State().addressText, "10.0.0.5");
    EXPECT_EQ(session->State().hardwareAddress, (HardwareAddress{0x00, 0x80, 0x12, 0x34, 0x56, 0x78}));

    // Selecting a row copies that router's texts and hardware address into the session state; row
    // 2 is C, held elsewhere, and can still be selected.
    List()->setCurrentRow(2);
    EXPECT_EQ(window->SelectedPosition(), 3u);
    EXPECT_EQ(session->State().hardwareText, "0a-0b-0c-0d-0e-0f");
    EXPECT_EQ(session->State().hardwareAddress, (HardwareAddress{0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}));
    List()->setCurrentRow(4);
    // Row 4 is E in its loader, so the state's address text becomes empty.
    EXPECT_EQ(session->State().addressText, "");
}

TEST_F(MainWindowList, HostNamesInTheNameColumn) {
    FakeNameService names({{0x0A000005, "alpha.lan"}});
    ScopedNameResolution resolution(names);
    AddRouter(0x0A000005, {0x00, 0x80, 0x12, 0x34, 0x56, 0x78});
    OpenAndScan();
    // The resolved name replaces the dotted address in both the row and the state.
    EXPECT_EQ(Rows(), QStringList{" 00-80-12-34-56-78\talpha.lan "});
    EXPECT_EQ(session->State().addressText, "alpha.lan");
}

TEST_F(MainWindowList, EmptyScanShowsTheLineAndKeepsTheListDisabled) {
    OpenAndScan();
    EXPECT_EQ(Rows(), QStringList{kNoRouters});
    // After the first empty scan everything except rescan is dead, the list included.
    ExpectControls({.login = false,
                    .logout = false,
                    .router = false,
                    .targets = false,
                    .connections = false,
                    .accounting = false,
                    .overview = false,
                    .list = false,
                    .rescan = true});

    // A rescan runs the rules as it starts: the list is usable until the
    // line is selected, since no router stands behind it.
    Action("rescanAction")->trigger();
    Settle();
    EXPECT_EQ(Rows(), QStringList{kSearching});
    EXPECT_TRUE(window->ListUsable());
    EXPECT_FALSE(Action("rescanAction")->isEnabled());
    // Once the rescan ends the no-routers line is not selected, so the list and the overview
    // button stay live.
    Tick(4);
    EXPECT_EQ(Rows(), QStringList{kNoRouters});
    ExpectControls({.login = false,
                    .logout = false,
                    .router = false,
                    .targets = false,
                    .connections = false,
                    .accounting = false,
                    .overview = true,
                    .list = true,
                    .rescan = true});
    // Selecting the line gives position 0, no router, and the list and overview go dead again.
    List()->setCurrentRow(0);
    EXPECT_FALSE(window->ListUsable());
    EXPECT_EQ(window->SelectedPosition(), 0u);
    ExpectControls({.login = false,
                    .logout = false,
                    .router = false,
                    .targets = false,
                    .connections = false,
                    .accounting = false,
                    .overview = false,
                    .list = false,
                    .rescan = true});
}

TEST_F(MainWindowList, AScanThatLostAnswersSaysSoUnderTheListUntilTheNextScan) {
    for (std::uint8_t i = 5; i < 8; ++i) AddRouter(0x0A000000u + i, {0, 0, 0, 0, 0, i});
    const QLabel* line = window->findChild<QLabel*>("scanLossLine");
    ASSERT_NE(line, nullptr);
    // The list's geometry before any loss line is shown, to check later that it comes back.
    const QRect fullList = List()->geometry();
    // Room for our own broadcast and one answer: two answers to each of the
    // three requests are dropped.
    socket.capacity = 2;
    OpenAndScan();
    // One answer fit each time, and it was always the first router's.
    EXPECT_EQ(Rows(), QStringList{" 00-00-00-00-00-05\t10.0.0.5 "});
    EXPECT_FALSE(line->isHidden());
    // Three requests with two lost answers each give the count 6.
    EXPECT_EQ(line->text(), QString::fromUtf8("6 Antworten gingen bei der Suche verloren: Möglicherweise fehlen "
                                              "Router. Bitte erneut scannen."));
    // The list's geometry changes so the line does not overlap it; after a clean scan it returns
    // to fullList.
    EXPECT_FALSE(List()->geometry().intersects(line->geometry()));
    EXPECT_TRUE(List()->isEnabled());

    // capacity 0 lifts the limit, as the three rows after the rescan show.
    socket.capacity = 0;
    Action("rescanAction")->trigger();
    Settle();
    // The line hides as soon as the rescan starts, not only at its end.
    EXPECT_TRUE(line->isHidden());
    Tick(4);
    EXPECT_EQ(Rows().size(), 3);
    EXPECT_TRUE(line->isHidden());
    EXPECT_EQ(List()->geometry(), fullList);
}

TEST_F(MainWindowList, RescanReplacesTheRowsAndTheSelection) {
    FakeRouter& a = AddRouter(0x0A000005, {0, 0, 0, 0, 0, 5});
    FakeRouter& b = AddRouter(0x0A000006, {0, 0, 0, 0, 0, 6});
    // B is silent in the first scan and A in the second, so the rescan's result is B alone.
    b.answersScans = false;
    OpenAndScan();
    EXPECT_EQ(Rows(), QStringList{" 00-00-00-00-00-05\t10.0.0.5 "});

    a.answersScans = false;
    b.answersScans = true;
    Action("rescanAction")->trigger();
    Settle();
    // No row stands selected while the scan runs, so nothing can be opened.
    EXPECT_EQ(window->SelectedPosition(), 0u);
    EXPECT_FALSE(Button("loginButton")->isEnabled());
    EXPECT_EQ(Rows(), QStringList{kSearching});
    Tick(4);
    EXPECT_EQ(Rows(), QStringList{" 00-00-00-00-00-06\t10.0.0.6 "});
    // A's entry is gone from the session too, not only from the list.
    ASSERT_EQ(session->Routers().Count(), 1u);
    // The new first row is selected by the scan's end, so the state follows B.
    EXPECT_EQ(session->State().addressText, "10.0.0.6");
}

TEST_F(MainWindowList, RouterAddedByHand) {
    FakeNameService names({{0x0A010203, "beta.lan"}});
    ScopedNameResolution resolution(names);
    OpenAndScan();
    window->AddRouter(0);  // "0.0.0.0": nothing
    EXPECT_EQ(Rows(), QStringList{kNoRouters});

    // Through the menu: replaces the no-routers line and is selected; always dotted.
    dialogs.Then([](QDialog& dialog) {
        // Fills in the add-router dialog and confirms it when the menu action opens it.
        Type(dialog, "addressEdit", "10.1.2.3");
        Press(dialog, "okButton");
    });
    Action("addRouterAction")->trigger();
    Settle();
    EXPECT_EQ(dialogs.titles, std::vector<QString>{QString::fromUtf8("Router hinzufügen")});
    // No hardware address is known for a router added by hand, so its column shows dashes and the
    // state holds a default HardwareAddress.
    const QString row = " -----------------\t10.1.2.3 ";
    EXPECT_EQ(Rows(), QStringList{row});
    EXPECT_EQ(window->SelectedPosition(), 1u);
    EXPECT_TRUE(Button("loginButton")->isEnabled());
    EXPECT_TRUE(List()->isEnabled());
    EXPECT_EQ(session->State().addressText, "10.1.2.3");
    EXPECT_EQ(session->State().hardwareText, "-----------------");
    EXPECT_EQ(session->State().hardwareAddress, HardwareAddress{});

    // Adding an address already in the list adds nothing, to the rows or to the session.
    window->AddRouter(0x0A010203);
    EXPECT_EQ(Rows(), QStringList{row});
    EXPECT_EQ(session->Routers().Count(), 1u);
}

TEST_F(MainWindowList, RouterAddedDuringAScanStandsAmongItsRows) {
    AddRouter(0x0A000005, {0, 0, 0, 0, 0, 5});
    AddRouter(0x0A000006, {0, 0, 0, 0, 0, 6});
    // Router 2 stays silent until the hand-added router is in, so the hand-added row lands between
    // the two scan rows.
    routers[1]->answersScans = false;
    Open();
    window->AddRouter(0x0A010203);
    EXPECT_EQ(Rows(), (QStringList{" 00-00-00-00-00-05\t10.0.0.5 ", " -----------------\t10.1.2.3 "}));
    routers[1]->answersScans = true;
    Tick(4);
    EXPECT_EQ(Rows(), (QStringList{" 00-00-00-00-00-05\t10.0.0.5 ", " -----------------\t10.1.2.3 ",
                                   " 00-00-00-00-00-06\t10.0.0.6 "}));
    EXPECT_EQ(session->Routers().Count(), 3u);
    // The session's order matches the rows: position 2 is the hand-added router.
    EXPECT_EQ(session->Routers().At(2)->addressText, "10.1.2.3");
}

TEST_F(MainWindowList, PortMessageWhenTheEndpointDoesNotOpen) {
    // The fake socket refuses to open, so no scan request can go out.
    socket.failOpen = true;
    Open();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              QString::fromUtf8("Der für die Kommunikation benötigte TCP/IP-Port konnte nicht zugeordet werden (0)!"));
    EXPECT_EQ(messages[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(messages[0].title, "VELMOND");
    // No scan line either: the list stays empty and unusable.
    EXPECT_TRUE(Rows().isEmpty());
    EXPECT_FALSE(window->ListUsable());
    Tick(5);
    // Scanning never ends: no rescan for the rest of the run.
    EXPECT_FALSE(Action("rescanAction")->isEnabled());
    EXPECT_FALSE(Button("overviewButton")->isEnabled());

    // A router added by hand still fills the list.
    window->AddRouter(0x0A000005);
    // The hand-added row appears even though the scan never ended, and rescan stays dead.
    EXPECT_EQ(Rows(), QStringList{" -----------------\t10.0.0.5 "});
    EXPECT_TRUE(Button("loginButton")->isEnabled());
    EXPECT_FALSE(Action("rescanAction")->isEnabled());

    // Without the port no log-in can go out; the window must not freeze.
    messages.clear();
    // A log-in attempt without the port reports the same message instead of starting the exchange.
    Button("loginButton")->click();
    Settle();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              QString::fromUtf8("Der für die Kommunikation benötigte TCP/IP-Port konnte nicht zugeordet werden (0)!"));
    EXPECT_FALSE(window->LoggedIn());
    EXPECT_TRUE(Button("loginButton")->isEnabled());
    EXPECT_TRUE(List()->isEnabled());
}

TEST_F(MainWindowList, EscapeWithoutARouterDoesNothing) {
    OpenAndScan();
    SendKey(window, Qt::Key_Escape);
    SendKey(List(), Qt::Key_Escape);
    // With nobody logged in, Escape on the window or on the list neither hides the window nor
    // shows a message.
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->result(), 0);
    EXPECT_TRUE(messages.empty());
}

TEST_F(MainWindowList, DoubleClickOnTheLogoOpensTheAboutBox) {
    OpenAndScan();
    auto* logo = window->findChild<QToolButton*>("logoButton");
    ASSERT_NE(logo, nullptr);
    EXPECT_FALSE(logo->icon().isNull());
    // The double click lands in the logo's centre, given in local and global coordinates.
    const QPointF at(logo->width() / 2.0, logo->height() / 2.0);
    QMouseEvent click(QEvent::MouseButtonDblClick, at, logo->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(logo, &click);
    // The about box is recognised by its title.
    EXPECT_EQ(dialogs.titles, std::vector<QString>{QString::fromUtf8("Über VORNAK")});
}

TEST_F(MainWindowList, TheScreenshotWaitsForTheEndOfTheFirstScan) {
    AddRouter(0x0A000005, {0, 0, 0, 0, 0, 5});
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("kaldex.png");
    // Set up before Open, so the first scan is the one it waits for.
    app->ScreenshotAfterFirstScan(file);
    Open();
    Tick(2);
    // Two ticks in, the scan is still running and no file exists yet.
    EXPECT_FALSE(QFile::exists(file)) << "taken while the scan ran";
    EXPECT_TRUE(window->isVisible());
    Tick(2);
    ASSERT_FALSE(window->Scanning());
    // The window with its row, then closed.
    const QImage shot(file);
    ASSERT_FALSE(shot.isNull());
    // The file is a grab of the whole window, matching its size.
    EXPECT_EQ(shot.size(), window->grab().size());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowList, TheScreenshotOfAScanThatNeverEndsWaitsForTheFallback) {
    socket.failOpen = true;  // the scan never ends
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("kaldex.png");
    // The second argument sets the fallback; the loop below allows up to 5000 ms of wall-clock
    // time for the file to appear.
    app->ScreenshotAfterFirstScan(file, 50);
    Open();
    EXPECT_FALSE(QFile::exists(file));
    QElapsedTimer clock;
    clock.start();
    // Waits in real time, settling every 10 ms, until the file exists or 5000 ms have passed.
    while (!QFile::exists(file) && clock.elapsed() < 5000) {
        QThread::msleep(10);
        Settle();
    }
    EXPECT_FALSE(QImage(file).isNull());
    // After the fallback shot the window is closed as well.
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace kaldex::test
