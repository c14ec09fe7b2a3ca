// The main window against velmond-sim over real UDP on loopback: the demo
// routers are found and opened, with and without password, and refused
// for the reasons they give. Each test runs one real scan (about 4 s).

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "app/login_flow.h"
#include "app/main_window.h"
#include "gui/scripted_dialogs.h"
#include "session/router_session.h"
#include "widgets/message_box.h"
#include "widgets/qt_event_loop.h"
#include "config/text.h"
#include "transport/posix_socket.h"

namespace kaldex {
namespace {

constexpr Ipv4Value kLoopback = 0x7F000001u;         // the workstation, 127.0.0.1
constexpr Ipv4Value kSecondStation = 0x7F000009u;    // another workstation, 127.0.0.9
// The demo routers on addresses of their own, apart from a demo that may run.
const char* const kSimAddresses[] = {"127.0.1.2", "127.0.1.3", "127.0.1.4", "127.0.1.5"};
const QString kHamburg = " 00-80-12-4e-00-01\t127.0.1.2 ";
const QString kBremen = " 00-80-12-4e-00-02\t127.0.1.3 ";  // password "geheim"
const QString kKiel = "(00-80-12-4e-00-03\t127.0.1.4)";    // reserved for another workstation
const QString kLab = " 00-80-12-4e-00-04\t127.0.1.5 ";     // undefined X.75 variant

bool WaitUntil(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds) return false;
        QEventLoop wait;
        QTimer::singleShot(10, &wait, &QEventLoop::quit);
        wait.exec();
    }
    return true;
}

class MainWindowOverUdp : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef VELMOND_SIM_PATH
        GTEST_SKIP() << "velmond-sim is not built";
#else
        ASSERT_TRUE(state.isValid() && firmware.isValid());
        QStringList arguments{"--state", state.path(), "--broadcast", "127.255.255.255"};
        for (const char* a : kSimAddresses) arguments << "--address" << a;
        sim.start(QStringLiteral(VELMOND_SIM_PATH), arguments);
        ASSERT_TRUE(sim.waitForStarted(5000)) << qPrintable(sim.errorString());
        QByteArray out;
        while (!out.contains("velmond-sim: ready") && sim.waitForReadyRead(10000)) out += sim.readAllStandardOutput();
        ASSERT_TRUE(out.contains("velmond-sim: ready, 4 routers")) << out.constData();

        previousHook = SetMessageBoxHook([this](const MessageBoxCall& call) {
            messages << call.text;
            return QMessageBox::Ok;
        });
        settings.localAddress = kLoopback;
        settings.netmask = 0xFF000000u;
        settings.firmwareDirectory = firmware.path().toStdString();
        session = std::make_unique<RouterSession>(socket, loop, settings);
        flow = std::make_unique<LoginFlow>(*session, dialogs);
        dialogs.Otherwise([this](QDialog& prompt) {
            ++prompts;
            if (!password) return test::Press(prompt, "cancelButton");
            test::Type(prompt, "passwordEdit", *password);
            test::Press(prompt, "okButton");
        });
        window = std::make_unique<MainWindow>(*flow, dialogs);
        window->show();
        ASSERT_TRUE(WaitUntil([this] { return window->Scanning(); }, 2000));
        ASSERT_TRUE(WaitUntil([this] { return !window->Scanning(); }, 10000));
#endif
    }

    void TearDown() override {
        if (window) {
            window.reset();
            session->Shutdown();
            flow.reset();
            session.reset();
            SetMessageBoxHook(previousHook);
        }
        if (sim.state() != QProcess::NotRunning) {
            sim.terminate();
            if (!sim.waitForFinished(5000)) sim.kill();
            sim.waitForFinished(1000);
        }
    }

    QListWidget* List() const { return window->findChild<QListWidget*>("routerList"); }
    QPushButton* Button(const char* name) const { return window->findChild<QPushButton*>(name); }

    // Selects the row and logs in; true when the attempt has ended either way.
    bool LogIn(const QString& row) {
        const QList<QListWidgetItem*> found = List()->findItems(row, Qt::MatchExactly);
        if (found.size() != 1) {
            ADD_FAILURE() << "no row " << qPrintable(row);
            return false;
        }
        List()->setCurrentItem(found.first());
        if (!Button("loginButton")->isEnabled()) {
            ADD_FAILURE() << "A&nmelden is dead";
            return false;
        }
        messages.clear();
        Button("loginButton")->click();
        // Ends when the window is back at either state with its buttons live.
        return WaitUntil([this] {
            return window->LoggedIn() || Button("loginButton")->isEnabled();
        }, 5000);
    }

    void LogOut() {
        Button("logoutButton")->click();
        ASSERT_FALSE(window->LoggedIn());
    }

    QTemporaryDir state;
    QTemporaryDir firmware;
    QProcess sim;
    PosixUdpSocket socket;
    QtEventLoop loop;
    AppSettings settings;
    test::ScriptedDialogRunner dialogs;
    std::unique_ptr<RouterSession> session;
    std::unique_ptr<LoginFlow> flow;
    std::unique_ptr<MainWindow> window;
    MessageBoxHook previousHook;
    QStringList messages;
    std::optional<QString> password;
    int prompts = 0;
};

TEST_F(MainWindowOverUdp, LogInWithAndWithoutPassword) {
    for (const QString& row : {kHamburg, kBremen, kKiel, kLab})
        EXPECT_EQ(List()->findItems(row, Qt::MatchExactly).size(), 1) << qPrintable(row);

    ASSERT_TRUE(LogIn(kHamburg));
    ASSERT_TRUE(window->LoggedIn());
    EXPECT_EQ(prompts, 0);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(session->State().configuration.targets.Count(), 4u);
    EXPECT_EQ(session->State().configuration.routes.Count(), 4u);
    EXPECT_EQ(TextOf(session->State().configuration.settings.phoneNumber), "04030123400");
    EXPECT_TRUE(Button("targetsButton")->isEnabled());
    EXPECT_TRUE(Button("connectionsButton")->isEnabled());
    LogOut();

    password = QString("falsch");
    ASSERT_TRUE(LogIn(kBremen));
    EXPECT_FALSE(window->LoggedIn());
    EXPECT_EQ(messages, QStringList{QString::fromUtf8("Falsches Paßwort - Öffnen nicht möglich")});

    // Cancelled: no message, and the router is free for the next attempt.
    password.reset();
    ASSERT_TRUE(LogIn(kBremen));
    EXPECT_FALSE(window->LoggedIn());
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(session->Core().State(), ProtocolState::Idle);

    password = QString("geheim");
    ASSERT_TRUE(LogIn(kBremen));
    ASSERT_TRUE(window->LoggedIn()) << qPrintable(messages.join("|"));
    EXPECT_EQ(prompts, 3);
    EXPECT_EQ(TextOf(session->State().configuration.settings.password), "geheim");
    EXPECT_EQ(TextOf(session->State().configuration.settings.firmwareVersion), "3.07");
    EXPECT_EQ(session->State().configuration.targets.Count(), 2u);
    LogOut();
    EXPECT_EQ(List()->currentItem()->text(), kBremen);
    EXPECT_TRUE(Button("loginButton")->isEnabled());
}

TEST_F(MainWindowOverUdp, RefusalsAndUndefinedProtocols) {
    ASSERT_TRUE(LogIn(kKiel));
    EXPECT_FALSE(window->LoggedIn());
    EXPECT_EQ(messages, QStringList{QString::fromUtf8("Der Router darf von diesem Arbeitsplatz nicht geöffnet werden!")});

    // Another workstation on this host holds Hamburg.
    PosixUdpSocket otherSocket(kSecondStation);
    QtEventLoop otherLoop;
    UdpEndpoint otherEndpoint(otherSocket, otherLoop, kSecondStation);
    TransactionEngine otherEngine(otherEndpoint);
    Protocol other(otherEngine);
    ASSERT_EQ(other.StartProtocol([](int) {}, 0x7FFFFFFFu), 0);
    other.OpenRouter([](const LoginResult&) {}, 0x7F000102u);
    ASSERT_TRUE(WaitUntil([&] { return other.State() == ProtocolState::LoggedIn; }, 5000));
    ASSERT_TRUE(LogIn(kHamburg));
    EXPECT_FALSE(window->LoggedIn());
    EXPECT_EQ(messages, QStringList{QString::fromUtf8(
                            "Das Öffnen des Routers ist fehlgeschlagen.\nDieser Router wurde bereits vom "
                            "Arbeitsplatz '127.0.0.9' geöffnet.")});
    other.CloseRouter();

    QTemporaryDir work;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    const bool ended = LogIn(kLab);
    QDir::setCurrent(previous);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(window->LoggedIn());
    EXPECT_TRUE(WaitUntil([this] { return !messages.isEmpty(); }, 1000));
    EXPECT_EQ(messages, QStringList{QString::fromUtf8(
                            "Der Router enthält undefinierte Protokolle, deren Definition in KALDEX.ADD gesichert "
                            "wurden. Die gültigen Verbindungen wurden in der Datei SAVE.CFG gespeichert.")});
    EXPECT_FALSE(Button("targetsButton")->isEnabled());
    EXPECT_TRUE(QFile::exists(work.filePath("save.cfg")));
    QFile addendum(firmware.filePath("kaldex.add"));
    ASSERT_TRUE(addendum.open(QIODevice::ReadOnly));
    EXPECT_EQ(addendum.readAll(), "2:x75_1 base=x75 blocksize=2048 addr_a=1 addr_b=3 modulo=8 windowsize=2\n");
}

}  // namespace
}  // namespace kaldex
