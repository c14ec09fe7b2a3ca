#pragma once
// "Verbindungsziele": the editor of the open router's configuration. It lists
// the connection targets, opens the target, filter and routing dialogs,
// imports and exports the configuration text file, and sends every change to
// the router with OK or throws them away with Abbrechen.
//
// The dialog edits a copy of the router's configuration of its own and never
// touches the login state. OK hands a copy of that copy to the session, which
// makes it the login state's once the router has stored it; a failed write
// (which ends the log-in) therefore leaves the edits in the dialog, where
// "&Datei" can still save them, and nothing here refers to lists that the
// session or the end of the log-in frees.

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

#include "config/router_configuration.h"
#include "session/router_session.h"
#include "widgets/dialog_runner.h"

namespace Ui {
class ConnectionTargetsDialog;
}

class QFileDialog;

namespace kaldex {

// Object names: "routerName", "targetList", "positionHeading", "hostHeading",
// "phoneHeading", "openButton", "addButton", "deleteButton", "filtersButton",
// "routesButton", "okButton", "cancelButton"; menu actions "openFileAction",
// "saveAction", "saveAsAction". File dialogs are QFileDialogs run through the
// runner, object names "openFileDialog" and "saveFileDialog".
class ConnectionTargetsDialog : public QDialog {
    Q_OBJECT

public:
    // The router name is the address text the router list shows.
    ConnectionTargetsDialog(RouterSession& session, std::string routerName, DialogRunner& runner,
                            QWidget* parent = nullptr);
    ~ConnectionTargetsDialog() override;

    // The file "&Speichern" writes to; empty when it has to ask.
    const std::string& FileName() const { return fileName_; }
    // The configuration as the dialog holds it.
    const RouterConfiguration& Configuration() const { return config_; }
    bool Writing() const { return writing_; }

public slots:
    // OK: has the session send the differences; the dialog closes when the
    // router has them.
    void accept() override;
    // Abbrechen, Escape, the close box: every change is thrown away. Not
    // while a write is under way.
    void reject() override;

private:
    // Rows from the working targets; `selected` is clamped to the last row,
    // -1 selects nothing.
    void Refill(int selected);
    void UpdateButtons();
    int SelectedRow() const;
    std::size_t TargetLimit() const;

    void OpenTarget();
    void AddTarget();
    void DeleteTarget();
    void OpenFilters();
    void OpenRoutes();
    void ImportFile();
    void Save();
    void SaveAs();
    void WriteFile();
    // Runs a file dialog of ours; the chosen file, or empty.
    std::string RunFileDialog(QFileDialog& dialog);

    void OnSessionEvent(const SessionEvent& event);
    void WriteDone(int written);
    void WriteFailed();

    std::unique_ptr<Ui::ConnectionTargetsDialog> ui_;
    RouterSession& session_;
    DialogRunner& runner_;
    const std::string routerName_;
    RouterConfiguration config_;
    std::string fileName_;
    bool writing_ = false;
    Subscription subscription_;
    // Shows the rows of the filter or routing table open over this dialog again.
    std::function<void()> showOpenTable_;
};

}  // namespace kaldex
