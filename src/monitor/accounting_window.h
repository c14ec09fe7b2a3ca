#pragma once
// "Accounting-Daten": the counters of every connection target of the open
// router as a report, read when the window opens; "Lesen + &Zurücksetzen"
// reads them once more and has the router set them back to zero.
//
// Reads go to the session; their ends come through the relay. While a
// read of ours runs after "Lesen + &Zurücksetzen", both buttons are dead;
// Escape and the close box close the window at any time, also when a read
// never ends because the log-in failed.

#include <QDialog>

#include <memory>
#include <string>

#include "session/observers.h"
#include "session/router_session.h"
#include "widgets/session_relay.h"

namespace Ui {
class AccountingWindow;
}

namespace kaldex {

// Object names: "routerCaption", "routerName", "reportText", "closeButton",
// "resetButton".
class AccountingWindow : public QDialog {
    Q_OBJECT

public:
    // The router name is the address text the router list shows.
    AccountingWindow(SessionRelay& relay, const std::string& routerName, QWidget* parent = nullptr);
    ~AccountingWindow() override;

public slots:
    void done(int result) override;

private:
    void ReadAndReset();
    void Show(const SessionEvent& event);

    std::unique_ptr<Ui::AccountingWindow> ui_;
    RouterSession& session_;
    // Ends with the window: reads still running complete, and the working
    // targets take their counters, but nobody is told.
    Subscription reads_;
};

}  // namespace kaldex
