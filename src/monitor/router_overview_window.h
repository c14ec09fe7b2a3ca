#pragma once
// "Router-Status (Übersicht)": every router of the main window's list with
// its firmware, D-channel protocol, line type and both B channels, or that
// it did not answer. One broadcast query, no log-in; "Schließen" comes alive
// when the query has ended. Escape and the close box close the window at
// any time.
//
// The window keeps its own copy of the router list, taken when its query
// starts and kept up by the events that change it (the answers among them),
// and builds its text from that copy when the query ends.

#include <QDialog>

#include <memory>
#include <string>

#include "session/observers.h"
#include "session/router_list.h"
#include "session/router_session.h"
#include "widgets/session_relay.h"

namespace Ui {
class RouterOverviewWindow;
}

namespace kaldex {

// Object names: "overviewText", "closeButton".
class RouterOverviewWindow : public QDialog {
    Q_OBJECT

public:
    explicit RouterOverviewWindow(SessionRelay& relay, QWidget* parent = nullptr);
    ~RouterOverviewWindow() override;

    // The query has ended and its text is shown.
    bool Complete() const { return complete_; }

public slots:
    void done(int result) override;

private:
    void HandleSessionEvent(const SessionEvent& event);
    // Ends the query; what comes for it later is ignored.
    void EndQuery();

    std::unique_ptr<Ui::RouterOverviewWindow> ui_;
    RouterSession& session_;
    RouterList routers_;
    bool open_ = true;
    bool complete_ = false;
    Subscription events_;
};

}  // namespace kaldex
