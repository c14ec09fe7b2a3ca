#pragma once
// The application on the in-memory network, and scripted routers that
// answer scans, log-ins and table reads. Time moves only through Tick();
// Settle() runs the network and Qt's posted events until both are quiet.

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/main_window.h"
#include "gui/scripted_dialogs.h"
#include "session/router_session.h"
#include "support/fake_router.h"
#include "support/memory_network.h"
#include "widgets/message_box.h"

class QListWidget;
class QPushButton;
class QAction;

namespace kaldex::test {

class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest();
    ~MainWindowTest() override;
    void SetUp() override;
    void TearDown() override;

    // A router on the LAN that reports its own address and this hardware address.
    FakeRouter& AddRouter(Ipv4Value address, HardwareAddress hardware);

    // Shows the window; its first scan starts.
    void Open();
    void Settle();
    void Tick(int n = 1);
    // Open() and let the first scan end.
    void OpenAndScan();
    // Selects the row and presses "A&nmelden".
    void LogInToRow(int row);

    QListWidget* List() const;
    QPushButton* Button(const char* name) const;
    QAction* Action(const char* name) const;
    // Every row of the list, as assistive technology reads it.
    QStringList Rows() const;
    // Texts of the message boxes shown so far.
    QStringList MessageTexts() const;

    QTemporaryDir firmwareDir;
    MemoryNetwork net{kLanBroadcast};
    ManualLoop loop;
    MemorySocket& socket;
    std::vector<std::unique_ptr<FakeRouter>> routers;
    AppSettings settings;
    // Answers the password prompt from passwordAnswers unless a test queues
    // scripts of its own.
    ScriptedDialogRunner dialogs;
    // On the memory network and the manual loop, answered by `dialogs`.
    std::unique_ptr<Application> app;
    // The application's, from SetUp on (the window until app->Close()).
    RouterSession* session = nullptr;
    MainWindow* window = nullptr;
    std::vector<MessageBoxCall> messages;
    // Called while a message box would be up.
    std::function<void(const MessageBoxCall&)> onMessage;
    // The answer to a message box with a Yes button (Ok answers none of them).
    QMessageBox::StandardButton questionAnswer = QMessageBox::Ok;
    std::vector<std::optional<QString>> passwordAnswers;  // one per prompt
    int prompts = 0;

private:
    MessageBoxHook previousHook_;
};

}  // namespace kaldex::test
