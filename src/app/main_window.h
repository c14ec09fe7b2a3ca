#pragma once
// The tool's only top-level window: the routers on the LAN, log-in and
// log-out, and the buttons to the configuration and monitoring windows.

#include <QDialog>
#include <QRect>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "session/router_session.h"
#include "widgets/dialog_runner.h"
#include "widgets/session_relay.h"

class QListWidgetItem;
class QPushButton;

namespace Ui {
class MainWindow;
}

namespace kaldex {

class FirmwareProgressDialog;

// Takes the session's events through the relay: the list's rows, the
// log-in's result, the busy cursor while the configuration is read, the
// firmware download's progress, and the session's notices as message boxes.
// It also asks for the password when a router wants one.
class MainWindow final : public QDialog {
    Q_OBJECT

public:
    // The windows behind the configuration and monitoring buttons; an empty
    // function leaves its button without effect.
    struct Commands {
        std::function<void(MainWindow&)> routerSettings;  // "&Router"; empty: OpenRouterSettings
        std::function<void(MainWindow&)> connections;     // "&Verbindungen"
        std::function<void(MainWindow&)> accounting;      // "&Accounting"
        std::function<void(MainWindow&)> overview;        // "Rou&ter-Übersicht"
    };

    MainWindow(SessionRelay& relay, DialogRunner& runner, Commands commands = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    RouterSession& Session() { return relay_.Session(); }
    DialogRunner& Runner() { return runner_; }
    bool LoggedIn() const { return loggedIn_; }
    bool ListUsable() const { return listUsable_; }
    // The window shows a scan as running (until its end has been handled).
    bool Scanning() const { return scanning_; }
    // 0 none, else the selected row + 1.
    std::size_t SelectedPosition() const { return selectedPosition_; }
    // The router of the selected row, or nullptr.
    const RouterEntry* SelectedRouter() const;
    // The firmware download's progress window while it is open, else nullptr.
    FirmwareProgressDialog* Progress() const;

    // Puts a router into the list by its address (after "Router hinzufügen").
    void AddRouter(Ipv4Value address);
    // Runs the enabling rules again (also after a window that changed the
    // configuration has closed).
    void ApplyEnablingRules();

public slots:
    void LogIn();
    void LogOut();
    void Rescan();
    void ShowSettings();
    void AskRouterAddress();
    // "Verbindungs&ziele": the editor of the open router's configuration.
    void OpenTargets();
    // "&Router": the open router's own settings, then what they change is sent.
    void OpenRouterSettings();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    // While the router is at risk (a write or a firmware download under
    // way) the window stays: the user is told, and it closes by itself once
    // the operation has ended.
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void HandleSessionEvent(const SessionEvent& event);
    void Open();
    // Opening a router that waits in its loader: the offer to load firmware,
    // with the configuration of its newest backup, or else as the settings
    // dialog of a router opened without a log-in would.
    void OfferFirmwareToLoader();
    // The progress window, modal until the download ends or fails.
    void RunProgress();
    // "-- Netzwerk wird nach Routern abgesucht --" alone, the list disabled,
    // the rescan entry disabled. Rows found meanwhile are kept aside.
    void ShowScanning();
    // The list shows the router list again.
    void ThawList();
    // The row of the router at the position, as an event or AddRouter told it.
    void PutRow(std::size_t position, const RouterEntry& entry);
    // Appends the rows of routers the list does not show yet.
    void ShowNewRows();
    // `dropped`: answers the socket lost meanwhile; the line under the list says so.
    void ScanFinished(std::uint64_t dropped);
    // The line under the list, shown for a scan that lost answers.
    void ShowScanLoss(std::uint64_t dropped);
    void LoginResult(bool open);
    void OnSelectionChanged();
    // Selects the row under the caret, as a space key on the list does.
    void SelectCaretRow();
    // The router entry index of a row; -1 for the lines that are no router.
    int RowIndex(const QListWidgetItem* item) const;
    void SetDefaultButton();
    QPushButton* DefaultButton() const;
    void RunCommand(const std::function<void(MainWindow&)>& command);
    // The row of a router that came back with new firmware.
    void ReplaceRow(std::size_t position, const RouterEntry& entry);
    void ShowBusy(bool busy);
    // The prompt is modal: it runs after the datagram handler that asked.
    void AskPassword(RouterSession::PasswordReply reply);
    // The close asked for while the router was at risk, once it is no more.
    void CloseWhenRouterSafe();

    std::unique_ptr<Ui::MainWindow> ui_;
    SessionRelay& relay_;
    DialogRunner& runner_;
    Commands commands_;
    bool opened_ = false;
    bool loggedIn_ = false;
    bool listUsable_ = false;
    bool scanning_ = false;
    bool frozen_ = false;  // the list shows only the scan line
    bool busyShown_ = false;
    bool closeWanted_ = false;  // asked to close while the router was at risk
    std::size_t selectedPosition_ = 0;
    // The router list's rows by position; empty while the event of a row is
    // still on its way.
    std::vector<std::optional<QString>> rows_;
    QRect listGeometry_;  // the list's place without the scan loss line
    std::unique_ptr<FirmwareProgressDialog> progress_;
    Subscription events_;
};

}  // namespace kaldex
