#pragma once
// The router session's Qt adapter. It turns the session's events into
// queued notifications of the main window, shows the busy cursor while the
// configuration is read, asks for the password, and shows the session's
// notices as message boxes.
//
// Events arrive inside datagram and tick handling. Everything that changes
// the window's state or opens a modal window is posted to the window and
// runs after the protocol handler has returned, so that no nested event
// loop ever runs inside the protocol.

#include <QElapsedTimer>
#include <QTimer>

#include "session/router_session.h"
#include "widgets/dialog_runner.h"

class QWidget;

namespace kaldex {

// What the adapter needs from the main window.
class LoginView {
public:
    virtual ~LoginView() = default;
    // Parent of message boxes and the password prompt, receiver of the
    // posted notifications.
    virtual QWidget* Widget() = 0;
    // A session event, after the event that produced it has been handled.
    virtual void HandleSessionEvent(const SessionEvent& event) = 0;
};

class LoginFlow {
public:
    // At most one firmware progress notification per this many milliseconds
    // reaches the window, with the latest percentage: on a fast network the
    // percentages come faster than anybody can read them, and drawing each
    // one would slow the download down.
    static constexpr int kProgressMilliseconds = 40;

    LoginFlow(RouterSession& session, DialogRunner& runner);
    ~LoginFlow();
    LoginFlow(const LoginFlow&) = delete;
    LoginFlow& operator=(const LoginFlow&) = delete;

    // The window that receives the notifications; nullptr detaches it.
    void SetView(LoginView* view);
    // For tests: the interval of the progress notifications.
    void SetProgressInterval(int milliseconds) { progressInterval_ = milliseconds; }

    RouterSession& Session() { return session_; }
    const RouterSession& Session() const { return session_; }
    DialogRunner& Runner() { return runner_; }

private:
    void OnEvent(const SessionEvent& event);
    void AskPassword(RouterSession::PasswordReply reply);
    void ShowBusy(bool busy);
    void QueueProgress(int percent);
    // Posts the percentage kept back, if any; every other notification
    // comes after it.
    void FlushProgress();

    RouterSession& session_;
    DialogRunner& runner_;
    LoginView* view_ = nullptr;
    bool busyShown_ = false;
    int pendingPercent_ = -1;
    int progressInterval_ = kProgressMilliseconds;
    QElapsedTimer progressPosted_;
    QTimer progressTimer_;
    Subscription subscription_;
};

}  // namespace kaldex
