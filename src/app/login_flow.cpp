/*
 * Turns session events into notifications posted to the attached view. Busy changes act at once on
 * the wait cursor and mouse grab, monitoring kinds are dropped, firmware percentages are held back
 * to at most one per interval, notices become message boxes, and the rest reach the view's
 * HandleSessionEvent. A held-back percentage is always posted before any later notification, so
 * the view sees them in order. Password requests are answered from a prompt posted to the view's
 * widget.
 */
#include "app/login_flow.h"

#include <QApplication>
#include <QWidget>

#include <optional>
#include <string>
#include <utility>

#include "dialogs/password_prompt_dialog.h"
#include "widgets/message_box.h"
#include "widgets/qt_event_loop.h"

namespace kaldex {

namespace {

// Exclamation leaves the switch and shares the final return.
MessageIcon IconOf(NoticeLevel level) {
    switch (level) {
    case NoticeLevel::Stop: return MessageIcon::Stop;
    case NoticeLevel::Information: return MessageIcon::Information;
    case NoticeLevel::Exclamation: break;
    }
    return MessageIcon::Exclamation;
}

// The monitoring windows have bridges of their own; a status report every
// second is nothing for the main window.
bool IsMonitoring(SessionEventKind kind) {
    switch (kind) {
    case SessionEventKind::LineStatus:
    case SessionEventKind::RequestDone:
    case SessionEventKind::AccountingRead:
    case SessionEventKind::OverviewAnswer:
    case SessionEventKind::OverviewFinished:
        return true;
    default:
        return false;
    }
}

}  // namespace

LoginFlow::LoginFlow(RouterSession& session, DialogRunner& runner) : session_(session), runner_(runner) {
    subscription_ = session_.Subscribe([this](const SessionEvent& event) { OnEvent(event); });
    session_.SetPasswordSupplier([this](RouterSession::PasswordReply reply) { AskPassword(std::move(reply)); });
    progressTimer_.setSingleShot(true);
    progressTimer_.callOnTimeout([this] { FlushProgress(); });
}

// With the supplier cleared the session can no longer call into this object; the busy state is
// ended so every override cursor is restored.
LoginFlow::~LoginFlow() {
    session_.SetPasswordSupplier(nullptr);
    ShowBusy(false);
}

// Flushing first lets a held-back percentage reach the old view before it is replaced.
void LoginFlow::SetView(LoginView* view) {
    FlushProgress();
    // The mouse capture belongs to the window that goes.
    const bool busy = busyShown_;
    // Released on the old window, then grabbed again on the new one.
    ShowBusy(false);
    view_ = view;
    ShowBusy(busy);
}

void LoginFlow::OnEvent(const SessionEvent& event) {
    // Handled even with no view, so the cursor override stays balanced.
    if (event.kind == SessionEventKind::BusyChanged) {
        ShowBusy(event.busy);
        return;
    }
    if (!view_ || IsMonitoring(event.kind)) return;
    if (event.kind == SessionEventKind::FirmwareProgress) {
        QueueProgress(event.percent);
        return;
    }
    FlushProgress();
    QWidget* widget = view_->Widget();
    if (event.kind == SessionEventKind::Notice) {
        const QString text = QString::fromStdString(event.notice.Text());
        const MessageIcon icon = IconOf(event.notice.level);
        PostToWindow(widget, [widget, text, icon] { ShowMessageBox(widget, text, icon); });
        return;
    }
    // The lambda keeps this view, not view_, which a later SetView may change.
    LoginView* view = view_;
    PostToWindow(widget, [view, event] { view->HandleSessionEvent(event); });
}

// Only the latest percentage is kept. With a 40 ms interval and the last post 15 ms ago, the timer
// is started for 25 ms. Before any post, since equals the interval and the percentage goes out at
// once.
void LoginFlow::QueueProgress(int percent) {
    pendingPercent_ = percent;
    const qint64 since = progressPosted_.isValid() ? progressPosted_.elapsed() : progressInterval_;
    if (since >= progressInterval_) FlushProgress();
    else if (!progressTimer_.isActive()) progressTimer_.start(static_cast<int>(progressInterval_ - since));
}

void LoginFlow::FlushProgress() {
    progressTimer_.stop();
    // -1 means nothing is held back.
    if (pendingPercent_ < 0 || !view_) return;
    SessionEvent event;
    event.kind = SessionEventKind::FirmwareProgress;
    event.percent = std::exchange(pendingPercent_, -1);
    progressPosted_.start();
    LoginView* view = view_;
    PostToWindow(view->Widget(), [view, event] { view->HandleSessionEvent(event); });
}

void LoginFlow::AskPassword(RouterSession::PasswordReply reply) {
    // With no window to prompt in, the request is refused at once.
    if (!view_) {
        reply(std::nullopt);
        return;
    }
    // The prompt is modal; it must not run inside the datagram handler.
    QWidget* parent = view_->Widget();
    PostToWindow(parent, [this, parent, reply = std::move(reply)] {
        std::string password;
        PasswordPromptDialog prompt(password, parent);
        if (runner_.Run(prompt) == QDialog::Accepted)
            reply(std::move(password));
        else
            reply(std::nullopt);
    });
}

void LoginFlow::ShowBusy(bool busy) {
    // The guard keeps setOverrideCursor and restoreOverrideCursor paired. With no view only the
    // cursor changes.
    if (busy == busyShown_) return;
    busyShown_ = busy;
    QWidget* window = view_ ? view_->Widget() : nullptr;
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (window) window->grabMouse();
    } else {
        if (window) window->releaseMouse();
        QApplication::restoreOverrideCursor();
    }
}

}  // namespace kaldex
