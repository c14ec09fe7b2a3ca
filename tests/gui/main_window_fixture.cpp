/*
 * Builds the application for each GUI test on the in-memory network and manual loop, with its
 * dialogs answered by the scripted runner and its message boxes recorded, and finds the window's
 * controls by object name. SetUp installs a Qt message filter and a message box hook; TearDown
 * destroys the application first and then restores both. Settle and Tick move the network and Qt's
 * event queue together, and OpenAndScan relies on four ticks being enough to end the window's
 * first scan.
 */
#include "gui/main_window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QPushButton>

namespace kaldex::test {

namespace {
// The handler that was active before SetUp; QuietMessages passes every other message on to it, and
// TearDown reinstalls it.
QtMessageHandler previousMessageHandler = nullptr;

// The offscreen platform cannot capture the mouse and says so each time.
void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("does not support grabbing the mouse"))) return;
    if (previousMessageHandler) previousMessageHandler(type, context, text);
}
}  // namespace

// ------------------------------------------------------------------ fixture

MainWindowTest::MainWindowTest() : socket(net.AddHost(kWorkstation)) {}

MainWindowTest::~MainWindowTest() = default;

void MainWindowTest::SetUp() {
    previousMessageHandler = qInstallMessageHandler(QuietMessages);
    ASSERT_TRUE(firmwareDir.isValid());
    settings.localAddress = kWorkstation;
    settings.netmask = kLanMask;
    settings.nameResolve = false;
    settings.firmwareDirectory = firmwareDir.path().toStdString();
    app = std::make_unique<Application>(Application::Parts{&socket, &loop, &dialogs, settings});
    ASSERT_EQ(app->Start(), 0);
    session = &app->Session();
    window = &app->Window();
    // Each password prompt takes the next entry of passwordAnswers; past their end, or at an empty
    // entry, it presses Cancel. Other dialogs fall through, and the runner cancels whatever stays
    // open.
    dialogs.Otherwise([this](QDialog& dialog) {
        if (dialog.objectName() != QLatin1String("PasswordPromptDialog")) return;
        const std::size_t n = static_cast<std::size_t>(prompts++);
        const std::optional<QString> answer = n < passwordAnswers.size() ? passwordAnswers[n] : std::nullopt;
        if (!answer) return Press(dialog, "cancelButton");
        Type(dialog, "passwordEdit", *answer);
        Press(dialog, "okButton");
    });
    // Every box is recorded and passed to onMessage; one with a Yes button gets questionAnswer,
    // any other gets Ok.
    previousHook_ = SetMessageBoxHook([this](const MessageBoxCall& call) {
        messages.push_back(call);
        if (onMessage) onMessage(call);
        return call.buttons.testFlag(QMessageBox::Yes) ? questionAnswer : QMessageBox::Ok;
    });
}

void MainWindowTest::TearDown() {
    // The raw pointers are cleared before the application that owns what they point to is
    // destroyed.
    window = nullptr;
    session = nullptr;
    app.reset();
    SetMessageBoxHook(previousHook_);
    qInstallMessageHandler(previousMessageHandler);
    // Posted calls of a window that has gone are dropped here.
    QCoreApplication::processEvents();
}

FakeRouter& MainWindowTest::AddRouter(Ipv4Value address, HardwareAddress hardware) {
    routers.push_back(std::make_unique<FakeRouter>(net, loop, address));
    routers.back()->hardware = hardware;
    return *routers.back();
}

void MainWindowTest::Open() {
    window->show();
    Settle();
}

void MainWindowTest::Settle() {
    // A fixed twenty rounds: a pump can post Qt events and an event can send datagrams, so the two
    // must alternate several times before either is quiet.
    for (int round = 0; round < 20; ++round) {
        loop.Pump();
        QCoreApplication::processEvents();
    }
}

void MainWindowTest::Tick(int n) {
    for (int i = 0; i < n; ++i) {
        loop.Tick();
        Settle();
    }
}

void MainWindowTest::OpenAndScan() {
    Open();
    Tick(4);
    ASSERT_FALSE(window->Scanning());
}

void MainWindowTest::LogInToRow(int row) {
    List()->setCurrentRow(row);
    ASSERT_TRUE(Button("loginButton")->isEnabled());
    Button("loginButton")->click();
    Settle();
}

QListWidget* MainWindowTest::List() const { return window->findChild<QListWidget*>("routerList"); }

QPushButton* MainWindowTest::Button(const char* name) const {
    auto* button = window->findChild<QPushButton*>(name);
    EXPECT_NE(button, nullptr) << name;
    return button;
}

QAction* MainWindowTest::Action(const char* name) const {
    auto* action = window->findChild<QAction*>(name);
    EXPECT_NE(action, nullptr) << name;
    return action;
}

QStringList MainWindowTest::Rows() const {
    QStringList rows;
    for (int i = 0; i < List()->count(); ++i) rows << List()->item(i)->text();
    return rows;
}

QStringList MainWindowTest::MessageTexts() const {
    QStringList texts;
    for (const MessageBoxCall& m : messages) texts << m.text;
    return texts;
}

}  // namespace kaldex::test
