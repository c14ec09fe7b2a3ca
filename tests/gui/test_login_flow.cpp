// Log-in from the main window: its states while a router is opened, read
// and closed, the password prompt, refusals and errors as message boxes,
// undefined protocols. What the session itself does is tested without a
// window.

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>

#include "config/text.h"
#include "gui/main_window_fixture.h"
#include "support/fake_names.h"

namespace kaldex::test {
namespace {

// Drives the main window's log-in against a fake router that the fixture adds before each test,
// and checks what the window shows afterwards: which buttons and actions are live, the cursor and
// mouse grab, message boxes, and how often the router was opened and closed. Each test scans first
// with OpenAndScan, then logs in through a list row. Settle and Tick advance the event loop and
// the fake clock so queued replies and timeouts arrive before the assertions. The scripted answers
// in passwordAnswers and questionAnswer feed the prompts, and the fixture's counters (prompts,
// messages, dialogs) record what the window did.
constexpr Ipv4Value kRouterAddress = 0x0A000005;  // 10.0.0.5
// Added together with kRouterAddress in SetUp, so it is the first router of every scan in this
// file; tests that add more routers add them after it.
const HardwareAddress kRouterHardware{0x00, 0x80, 0x12, 0x34, 0x56, 0x78};

class LoginFlowTest : public MainWindowTest {
protected:
    // front() is the router SetUp added; a router a test adds itself is reached through routers[1]
    // instead.
    FakeRouter& Router() { return *routers.front(); }
    void SetUp() override {
        MainWindowTest::SetUp();
        // Runs after the base SetUp, so the fixture's network and session already exist; every
        // test starts with this router reachable but not yet scanned.
        AddRouter(kRouterAddress, kRouterHardware);
    }
    void SendKey(QWidget* to, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(to, &press);
        // Settles after sending so whatever the key triggers (a default-button click, a log-out)
        // has already run when the caller asserts.
        Settle();
    }
    // Reads through the session's current state, so it shows whatever the last log-in or log-out
    // left, including fields a log-out cleared.
    const RouterSettings& Settings() const { return session->State().configuration.settings; }
};

TEST_F(LoginFlowTest, LogInWithoutPasswordReadsTheConfiguration) {
    // A single target gives the read something to parse; its values are not checked here, only
    // that the log-in completes without a prompt or message.
    Router().targets = {TargetEntry(0x0A000063, "0621", 1500, 8, 7)};
    // Cat joins the three big-endian words into one route record as the fake router serves it.
    Router().routes = {Cat({Be32(0xFFFFFF00u), Be32(0x0A010100u), Be32(0x0A000005u)})};
    OpenAndScan();
    LogInToRow(0);

    EXPECT_TRUE(window->LoggedIn());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(prompts, 0);
    EXPECT_TRUE(session->State().hasLists);

    // Logged in: the list frozen, the configuration buttons live.
    EXPECT_FALSE(List()->isEnabled());
    EXPECT_FALSE(Button("loginButton")->isEnabled());
    EXPECT_FALSE(Button("overviewButton")->isEnabled());
    EXPECT_TRUE(Button("logoutButton")->isEnabled());
    EXPECT_TRUE(Button("routerButton")->isEnabled());
    EXPECT_TRUE(Button("targetsButton")->isEnabled());
    EXPECT_TRUE(Button("connectionsButton")->isEnabled());
    EXPECT_TRUE(Button("accountingButton")->isEnabled());
    EXPECT_FALSE(Action("rescanAction")->isEnabled());
    // The router button becomes the default and takes focus, so the next Enter opens its dialog,
    // as the Enter test checks.
    EXPECT_TRUE(Button("routerButton")->isDefault());
    EXPECT_TRUE(Button("routerButton")->hasFocus());
    // No override cursor is left, so the busy cursor set during the read has been restored.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(LoginFlowTest, NoTargetsLeavesTheMonitorButtonsDead) {
    OpenAndScan();
    SendKey(List(), Qt::Key_Return);  // Enter presses "A&nmelden"
    ASSERT_TRUE(window->LoggedIn());
    // With no targets the read still succeeds, but of the list buttons only targetsButton comes
    // alive; the two monitor buttons stay dead.
    EXPECT_TRUE(Button("targetsButton")->isEnabled());
    EXPECT_FALSE(Button("connectionsButton")->isEnabled());
    EXPECT_FALSE(Button("accountingButton")->isEnabled());
}

TEST_F(LoginFlowTest, EnterPressesTheDefaultButtonOfEachState) {
    OpenAndScan();
    SendKey(List(), Qt::Key_Return);
    ASSERT_TRUE(window->LoggedIn());
    EXPECT_TRUE(dialogs.titles.empty());
    int routerDialogs = 0;
    // Counts only dialogs named RouterSettingsDialog; the comparison adds as 0 or 1.
    dialogs.Then([&](QDialog& dialog) { routerDialogs += dialog.objectName() == "RouterSettingsDialog"; });
    SendKey(window, Qt::Key_Return);
    EXPECT_EQ(routerDialogs, 1);
    // opens stays 1: opening the settings dialog does not open the router again.
    EXPECT_EQ(Router().opens, 1);
}

TEST_F(LoginFlowTest, BusyCursorAndMouseCaptureWhileTheConfigurationIsRead) {
    Router().targets = {TargetEntry(0x0A000063, "0621", 1500, 8, 7)};
    // The router acknowledges requests but never sends the read's reply, so the log-in hangs in
    // its read phase.
    Router().answersReads = false;
    OpenAndScan();
    LogInToRow(0);
    EXPECT_FALSE(window->LoggedIn());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // While busy, the window itself holds the mouse grab.
    EXPECT_EQ(QWidget::mouseGrabber(), window);

    // The router acknowledges but never answers: the read starts over twice,
    // busy all along, and then ends with 8888.
    Tick(14);
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(messages.empty());
    Tick(26);
    // The 14 and 26 ticks together reach the last timeout: only then are the cursor and the grab
    // released and the single Stop box with code 8888 shown.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_FALSE(window->LoggedIn());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              QString::fromUtf8("Allgemeiner Fehler bei der Netzwerkkommunikation!\n(Fehler-Code: 8888)"));
    EXPECT_EQ(messages[0].icon, MessageIcon::Stop);
    // The failed attempt leaves the window ready for another log-in.
    EXPECT_TRUE(Button("loginButton")->isEnabled());
}

TEST_F(LoginFlowTest, RefusalShowsItsMessageAfterTheWindowIsBack) {
    Router().password = "geheim";
    // Answers are used in order: the first log-in gets 'falsch' and is refused, the second gets
    // 'geheim' and succeeds.
    passwordAnswers = {QString("falsch"), QString("geheim")};
    OpenAndScan();
    bool loginLiveDuringMessage = false;
    // Runs while the message box is up and records whether the window was already back in its
    // logged-out state at that moment.
    onMessage = [&](const MessageBoxCall&) {
        loginLiveDuringMessage = !window->LoggedIn() && Button("loginButton")->isEnabled();
    };
    LogInToRow(0);
    // One prompt for the first attempt: after the refusal the window does not ask again by itself.
    EXPECT_EQ(prompts, 1);
    ASSERT_EQ(MessageTexts(), QStringList{QString::fromUtf8("Falsches Paßwort - Öffnen nicht möglich")});
    EXPECT_EQ(messages[0].icon, MessageIcon::Exclamation);
    EXPECT_TRUE(loginLiveDuringMessage);
    EXPECT_FALSE(window->LoggedIn());
    EXPECT_TRUE(List()->isEnabled());
    // SelectedPosition counts from 1: row 0 is position 1, and the refusal keeps it.
    EXPECT_EQ(window->SelectedPosition(), 1u);

    LogInToRow(0);
    EXPECT_TRUE(window->LoggedIn());
    // The accepted password is kept in the settings read from the router.
    EXPECT_EQ(TextOf(Settings().password), "geheim");
}

TEST_F(LoginFlowTest, CancelledPromptEndsTheAttemptAndFreesTheRouter) {
    Router().password = "geheim";
    // nullopt is the user cancelling the prompt; the second attempt then answers correctly.
    passwordAnswers = {std::nullopt, QString("geheim")};
    OpenAndScan();
    LogInToRow(0);
    EXPECT_EQ(prompts, 1);
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(window->LoggedIn());
    EXPECT_FALSE(session->ProtocolBusy());
    // No PasswordAnswer datagram went out, so cancelling sent nothing to the router.
    EXPECT_TRUE(Router().Received(Command::PasswordAnswer).empty());
    // Each close of the router counts kCloseCopies here, so this is one close.
    EXPECT_EQ(Router().closes, Dispatcher::kCloseCopies);
    EXPECT_TRUE(Button("loginButton")->isEnabled());
    EXPECT_TRUE(List()->isEnabled());
    EXPECT_TRUE(Button("overviewButton")->isEnabled());

    LogInToRow(0);
    EXPECT_TRUE(window->LoggedIn());
}

TEST_F(LoginFlowTest, ClosingTheWindowDuringTheLogInFreesTheRouter) {
    Router().password = "geheim";
    passwordAnswers = {QString("geheim")};
    OpenAndScan();
    List()->setCurrentRow(0);
    Button("loginButton")->click();
    loop.Pump();  // the challenge arrives; the prompt is posted to the window
    // Being opened: the router waits for the password.
    ASSERT_TRUE(session->ProtocolBusy());
    ASSERT_FALSE(session->LoggedIn());
    app->Close();  // as when the window closes: it goes, and the session shuts down
    // Cleared because the window is gone after Close and must not be used again.
    window = nullptr;
    Settle();  // the posted prompt went with its window
    // prompts stays 0: the prompt posted before the close never ran.
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(Router().closes, Dispatcher::kCloseCopies);
    EXPECT_FALSE(session->ProtocolBusy());
}

TEST_F(LoginFlowTest, LogOutKeepsTheSelection) {
    // A second router, so the log-in goes to row 1 and the test can see that the selection stays
    // there after the log-out.
    AddRouter(0x0A000006, {0, 0, 0, 0, 0, 6});
    OpenAndScan();
    LogInToRow(1);
    ASSERT_TRUE(window->LoggedIn());
    Button("logoutButton")->click();
    Settle();
    EXPECT_FALSE(window->LoggedIn());
    EXPECT_EQ(routers[1]->closes, Dispatcher::kCloseCopies);
    EXPECT_FALSE(session->ProtocolBusy());
    EXPECT_FALSE(session->State().hasLists);
    EXPECT_EQ(TextOf(Settings().address), "");
    EXPECT_EQ(session->State().addressText, "");
    // Position 2 is row 1, counting from 1.
    EXPECT_EQ(window->SelectedPosition(), 2u);
    EXPECT_EQ(List()->currentRow(), 1);
    EXPECT_TRUE(Button("loginButton")->isEnabled());
    // Focus returns to the list after the log-out.
    EXPECT_TRUE(List()->hasFocus());
    EXPECT_TRUE(Action("rescanAction")->isEnabled());

    // Escape logs out as well. The same row logs in again with its
    // hardware address, which the log-out had cleared.
    LogInToRow(1);
    ASSERT_TRUE(window->LoggedIn());
    EXPECT_EQ(session->State().hardwareAddress, (HardwareAddress{0, 0, 0, 0, 0, 6}));
    EXPECT_EQ(session->State().hardwareText, "00-00-00-00-00-06");
    // Escape sent to the window logs out rather than closing it, as isVisible shows below.
    SendKey(window, Qt::Key_Escape);
    EXPECT_FALSE(window->LoggedIn());
    // Two log-outs, each counted as kCloseCopies closes.
    EXPECT_EQ(routers[1]->closes, 2 * Dispatcher::kCloseCopies);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(LoginFlowTest, RowWithoutAddressOpensWithoutALogIn) {
    QTemporaryDir noBackups;
    ASSERT_TRUE(noBackups.isValid());
    // Backups go to an empty temporary directory that is removed with the test.
    session->SetBackupDirectory(noBackups.path().toStdString());
    // Address 0 makes the scan show the router as waiting in its loader, so its row has no address
    // to log in to.
    Router().reportedAddress = 0;
    OpenAndScan();
    // It waits in its loader: asked first, then opened for the settings dialog.
    questionAnswer = QMessageBox::Yes;
    LogInToRow(0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].icon, MessageIcon::Question);
    EXPECT_EQ(dialogs.titles.size(), 1u);
    EXPECT_TRUE(window->LoggedIn());
    // opens is 0: the router was never opened, yet the window counts as logged in with the D
    // channel marked kDChannelNotLoggedIn.
    EXPECT_EQ(Router().opens, 0);
    EXPECT_EQ(Settings().dChannel, kDChannelNotLoggedIn);
    EXPECT_FALSE(session->State().hasLists);
    EXPECT_TRUE(Button("routerButton")->isEnabled());
    // No lists were read, so of the configuration buttons only the router button is live.
    EXPECT_FALSE(Button("targetsButton")->isEnabled());
    EXPECT_FALSE(Button("connectionsButton")->isEnabled());
}

TEST_F(LoginFlowTest, UndefinedProtocolsWriteTheAddendumAndSaveCfg) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString previous = QDir::currentPath();
    // The working directory is switched because SAVE.CFG is written relative to it, and restored
    // right after the log-in so a failed assertion below cannot leave it changed.
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    Router().targets = {TargetEntry(0x0A000063, "0621", 1500, 8, 7), TargetEntry(0x0A000064, "0622", 2048, 128, 64)};
    OpenAndScan();
    LogInToRow(0);
    QDir::setCurrent(previous);

    EXPECT_TRUE(window->LoggedIn());
    EXPECT_TRUE(session->State().undefinedProtocols);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(
        messages[0].text,
        QString::fromUtf8("Der Router enthält undefinierte Protokolle, deren Definition in KALDEX.ADD "
                          "gesichert wurden. Die gültigen Verbindungen wurden in der Datei SAVE.CFG gespeichert."));
    EXPECT_EQ(messages[0].icon, MessageIcon::Exclamation);
    EXPECT_TRUE(Button("routerButton")->isEnabled());
    // With an undefined protocol the targets and monitor buttons stay dead even though two targets
    // were read.
    EXPECT_FALSE(Button("targetsButton")->isEnabled());
    EXPECT_FALSE(Button("connectionsButton")->isEnabled());
    EXPECT_FALSE(Button("accountingButton")->isEnabled());
    // The unusable target stays in the working list.
    EXPECT_EQ(session->State().configuration.targets.Count(), 2u);

    // The addendum goes to the firmware directory, not the working one, and holds one line for the
    // undefined target with its 2048, 128 and 64.
    QFile addendum(firmwareDir.filePath("kaldex.add"));
    ASSERT_TRUE(addendum.open(QIODevice::ReadOnly));
    EXPECT_EQ(addendum.readAll(), "2:x75_1 base=x75 blocksize=2048 addr_a=3 addr_b=1 modulo=128 windowsize=64\n");
    QFile saved(work.filePath("save.cfg"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    EXPECT_TRUE(text.contains("Line_Targets:"));
    EXPECT_TRUE(text.contains("10.0.0.99 "));
    EXPECT_FALSE(text.contains("10.0.0.100"));
}

}  // namespace
}  // namespace kaldex::test
