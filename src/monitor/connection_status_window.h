#pragma once
// "Verbindungsstatus - Router <address>": the open router's two B channels,
// live. Each channel shows its state with the router's cause code, the
// partner's number and address, the duration, the charges and the packets;
// "&Verbinden" has the router dial a target, "Trennen &1"/"Trennen &2" hang
// a channel up.
//
// The window takes the router's reports through the session relay from its
// opening until it closes ("Schließen", Escape or the close box), when the
// reports are stopped. Reports that come faster than the window shows them
// collapse into the latest one.

#include <QDialog>

#include <memory>
#include <string>

#include "session/observers.h"
#include "session/router_session.h"
#include "widgets/dialog_runner.h"
#include "widgets/session_relay.h"

namespace Ui {
class ConnectionStatusWindow;
}

class QPushButton;

namespace kaldex {

class StaticText;

// Object names, n = 1 or 2: "channelnGroup", "statusnText", "disconnectnButton",
// "phonenText", "addressnText", "durationnText", "chargesnText",
// "packetsInnText", "packetsOutnText", "compressionnText" (each text with
// its label "...Label"), "connectButton", "closeButton".
class ConnectionStatusWindow : public QDialog {
    Q_OBJECT

public:
    // The router name is the address text the router list shows.
    ConnectionStatusWindow(SessionRelay& relay, const std::string& routerName, DialogRunner& runner,
                           QWidget* parent = nullptr);
    ~ConnectionStatusWindow() override;

    // Whether the window still takes reports.
    bool Watching() const { return watching_; }

public slots:
    // Every way of closing ends here: the reports stop first.
    void done(int result) override;

private:
    struct ChannelControls {
        StaticText* status;
        QPushButton* disconnect;
        StaticText* phone;
        StaticText* address;
        StaticText* duration;
        StaticText* charges;
        StaticText* packetsIn;
        StaticText* packetsOut;
        StaticText* compression;
    };

    void Show(const LineStatus& status);
    void Dial();
    void StopWatching();

    std::unique_ptr<Ui::ConnectionStatusWindow> ui_;
    RouterSession& session_;
    DialogRunner& runner_;
    ChannelControls channels_[2];
    bool watching_ = false;
    Subscription reports_;
};

}  // namespace kaldex
