/*
 * Shows the open router's two B channels and ties the window's life to the session's status
 * reports. The constructor maps each channel's widgets into channels_, subscribes to LineStatus
 * events and starts the reports. Show fills both channels from one report. StopWatching cancels
 * the subscription and stops the reports once, whether the window closes through done or is
 * destroyed. Dial runs the target picker through the DialogRunner and asks the session to connect
 * the chosen target.
 */
#include "monitor/connection_status_window.h"

#include <QPushButton>

#include "monitor/connect_to_dialog.h"
#include "session/monitor_texts.h"
#include "ui_connection_status_window.h"
#include "widgets/help.h"
#include "widgets/message_box.h"
#include "widgets/static_text.h"

namespace kaldex {

namespace {

// Channel texts are decoded as UTF-8, while the router name is decoded as Latin-1.
QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

ConnectionStatusWindow::ConnectionStatusWindow(SessionRelay& relay, const std::string& routerName, DialogRunner& runner,
                                               QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::ConnectionStatusWindow>()), session_(relay.Session()), runner_(runner) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    SetHelpTopic(this, QString::fromLatin1(help_topic::kStatus));
    const QString name = QString::fromLatin1(routerName.data(), static_cast<qsizetype>(routerName.size()));
    setWindowTitle(MessageString(MessageId::StatusWindowTitle, {name.toStdString()}));

    // Index 0 holds channel 1's widgets and index 1 channel 2's, matching the channel index Show
    // reads and DisconnectChannel takes.
    channels_[0] = {ui_->status1Text,    ui_->disconnect1Button, ui_->phone1Text,
                    ui_->address1Text,   ui_->duration1Text,     ui_->charges1Text,
                    ui_->packetsIn1Text, ui_->packetsOut1Text,   ui_->compression1Text};
    channels_[1] = {ui_->status2Text,    ui_->disconnect2Button, ui_->phone2Text,
                    ui_->address2Text,   ui_->duration2Text,     ui_->charges2Text,
                    ui_->packetsIn2Text, ui_->packetsOut2Text,   ui_->compression2Text};
    // Until the first report: empty texts, zeros, every button live.
    for (const ChannelControls& c : channels_)
        for (StaticText* number : {c.duration, c.charges, c.packetsIn, c.packetsOut})
            number->setText(QStringLiteral("0"));

    connect(ui_->connectButton, &QPushButton::clicked, this, &ConnectionStatusWindow::Dial);
    connect(ui_->disconnect1Button, &QPushButton::clicked, this, [this] { session_.DisconnectChannel(0); });
    connect(ui_->disconnect2Button, &QPushButton::clicked, this, [this] { session_.DisconnectChannel(1); });

    // The flag is set before subscribing, so any later StopWatching both cancels the subscription
    // and calls StopStatus, pairing with StartStatus below.
    watching_ = true;
    reports_ =
        relay.Receive({SessionEventKind::LineStatus}, [this](const SessionEvent& event) { Show(event.lineStatus); });
    session_.StartStatus();
}

// Destruction without done still stops the reports; the flag keeps done followed by destruction
// from stopping them twice.
ConnectionStatusWindow::~ConnectionStatusWindow() { StopWatching(); }

void ConnectionStatusWindow::done(int result) {
    StopWatching();
    QDialog::done(result);
}

void ConnectionStatusWindow::StopWatching() {
    if (!watching_) return;
    watching_ = false;
    reports_.Cancel();
    session_.StopStatus();
}

// Each report overwrites every text of both channels. Trennen is live only for a connected
// channel, and Verbinden only when MayDial allows it.
void ConnectionStatusWindow::Show(const LineStatus& status) {
    for (std::size_t n = 0; n < 2; ++n) {
        const ChannelView view = ViewOfChannel(status.channel[n]);
        const ChannelControls& c = channels_[n];
        c.status->setText(Utf8(view.status));
        c.phone->setText(Utf8(view.partnerNumber));
        c.address->setText(Utf8(view.partnerAddress));
        c.duration->setText(QString::number(view.duration));
        c.charges->setText(QString::number(view.chargeUnits));
        c.packetsIn->setText(QString::number(view.packetsIn));
        c.packetsOut->setText(QString::number(view.packetsOut));
        c.disconnect->setEnabled(view.connected);
    }
    ui_->connectButton->setEnabled(MayDial(status));
}

void ConnectionStatusWindow::Dial() {
    int index = -1;
    // The picker gets the session's current target list; index stays -1 when the dialog is
    // cancelled.
    ConnectToDialog dialog(session_.State().configuration.targets, index, this);
    // Dials only when the dialog was accepted with a row chosen; accepting with no selection
    // leaves -1, so nothing is dialled.
    if (runner_.Run(dialog) == QDialog::Accepted && index >= 0) session_.ConnectTarget(static_cast<std::size_t>(index));
}

}  // namespace kaldex
