/*
 * Shows the overview query's result for the session's routers. The constructor subscribes to
 * session events, starts the overview and copies the session's router list. Events then keep that
 * copy current until OverviewFinished renders it as the report and enables the close button.
 * EndQuery acts only once, whether from done or the destructor: it cancels the subscription and
 * ends the overview in the session.
 */
#include "monitor/router_overview_window.h"

#include <QPushButton>

#include "monitor/report_field.h"
#include "session/monitor_texts.h"
#include "ui_router_overview_window.h"
#include "widgets/help.h"
#include "widgets/message_box.h"

namespace kaldex {

namespace {

// The entry at the 1-based position, new at the end of the list.
void Put(RouterList& routers, std::size_t position, const RouterEntry& entry) {
    // Position Count()+1 is one past the last entry: with 3 routers, position 4 appends, and any
    // other position is passed to Replace.
    if (position == routers.Count() + 1)
        routers.Append(entry);
    else
        routers.Replace(position, entry);
}

}  // namespace

RouterOverviewWindow::RouterOverviewWindow(SessionRelay& relay, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::RouterOverviewWindow>()), session_(relay.Session()) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    SetHelpTopic(this, QString::fromLatin1(help_topic::kOverview));
    // The waiting message stays until OverviewFinished replaces it with the report.
    ui_->overviewText->setPlainText(MessageString(MessageId::ScanningWait));
    events_ =
        relay.Receive({SessionEventKind::ScanStarted, SessionEventKind::RouterFound, SessionEventKind::RouterAdded,
                       SessionEventKind::RouterReplaced, SessionEventKind::OverviewAnswer,
                       SessionEventKind::OverviewFinished, SessionEventKind::NamesResolved},
                      [this](const SessionEvent& event) { HandleSessionEvent(event); });
    // The query clears every router's status; the copy starts from there.
    // (When it cannot start, no end comes.)
    session_.StartOverview();
    session_.Routers().ForEach([this](const RouterEntry& entry) { routers_.Append(entry); });
}

RouterOverviewWindow::~RouterOverviewWindow() { EndQuery(); }

void RouterOverviewWindow::done(int result) {
    EndQuery();
    QDialog::done(result);
}

void RouterOverviewWindow::EndQuery() {
    // open_ makes a second call, such as done followed by destruction, do nothing.
    if (!open_) return;
    open_ = false;
    events_.Cancel();
    session_.EndOverview();
}

void RouterOverviewWindow::HandleSessionEvent(const SessionEvent& event) {
    switch (event.kind) {
    // A new scan rebuilds the list, so the copy is emptied. The entry events that follow then
    // append from position 1 through Put.
    case SessionEventKind::ScanStarted: routers_ = RouterList(); return;
    case SessionEventKind::NamesResolved:
        // Renamed positions past the end of the copy are skipped, not appended.
        for (const auto& [position, entry] : event.renamed)
            if (position <= routers_.Count()) routers_.Replace(position, entry);
        // A report shown already shows the names too.
        if (complete_ && !event.renamed.empty()) ShowReport(ui_->overviewText, OverviewText(routers_));
        return;
    case SessionEventKind::OverviewFinished:
        ShowReport(ui_->overviewText, OverviewText(routers_));
        complete_ = true;
        ui_->closeButton->setEnabled(true);
        ui_->closeButton->setFocus();
        return;
    default:
        // Found, added, replaced and answer events all land here. One without a router changes
        // nothing.
        if (event.router) Put(routers_, event.position, *event.router);
        return;
    }
}

}  // namespace kaldex
