#pragma once
// The application against velmond-sim over real UDP on loopback: the
// simulator runs as a child process with the demo routers on addresses of
// their own, the application on its own socket and Qt's loop, and the
// dialogs are answered through the runner. Each test starts with one real scan (about 4 s).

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

#include "app/application.h"
#include "app/main_window.h"
#include "config/text.h"
#include "gui/scripted_dialogs.h"
#include "session/router_session.h"
#include "widgets/message_box.h"

namespace kaldex::test {

inline constexpr Ipv4Value kLoopback = 0x7F000001u;       // the workstation, 127.0.0.1
inline constexpr Ipv4Value kSecondStation = 0x7F000009u;  // another workstation, 127.0.0.9
// The demo routers on addresses of their own, apart from a demo that may run.
inline const char* const kSimAddresses[] = {"127.0.1.2", "127.0.1.3", "127.0.1.4", "127.0.1.5"};
inline const QString kHamburg = " 00-80-12-4e-00-01\t127.0.1.2 ";
inline const QString kBremen = " 00-80-12-4e-00-02\t127.0.1.3 ";  // password "geheim"
inline const QString kKiel = "(00-80-12-4e-00-03\t127.0.1.4)";    // reserved for another workstation
inline const QString kLab = " 00-80-12-4e-00-04\t127.0.1.5 ";     // undefined X.75 variant

inline bool WaitUntil(const std::function<bool()>& done, int milliseconds) {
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
        arguments << extraArguments;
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
        app = std::make_unique<Application>(Application::Parts{nullptr, nullptr, &dialogs, settings});
        ASSERT_EQ(app->Start(), 0);
        session = &app->Session();
        window = &app->Window();
        dialogs.Otherwise([this](QDialog& prompt) {
            ++prompts;
            if (!password) return Press(prompt, "cancelButton");
            Type(prompt, "passwordEdit", *password);
            Press(prompt, "okButton");
        });
        window->show();
        ASSERT_TRUE(WaitUntil([this] { return window->Scanning(); }, 2000));
        ASSERT_TRUE(WaitUntil([this] { return !window->Scanning(); }, 10000));
#endif
    }

    void TearDown() override {
        if (app) {
            window = nullptr;
            session = nullptr;
            app.reset();  // frees the router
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
        return WaitUntil([this] { return window->LoggedIn() || Button("loginButton")->isEnabled(); }, 5000);
    }

    void LogOut() {
        Button("logoutButton")->click();
        ASSERT_FALSE(window->LoggedIn());
    }

    // More options for velmond-sim, set before SetUp.
    QStringList extraArguments;
    QTemporaryDir state;
    QTemporaryDir firmware;
    QProcess sim;
    AppSettings settings;
    ScriptedDialogRunner dialogs;
    // On the workstation's socket and Qt's loop.
    std::unique_ptr<Application> app;
    // The application's.
    RouterSession* session = nullptr;
    MainWindow* window = nullptr;
    MessageBoxHook previousHook;
    QStringList messages;
    std::optional<QString> password;
    int prompts = 0;
};

}  // namespace kaldex::test
