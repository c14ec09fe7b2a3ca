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
    LoginFlow(RouterSession& session, DialogRunner& runner);
    ~LoginFlow();
    LoginFlow(const LoginFlow&) = delete;
    LoginFlow& operator=(const LoginFlow&) = delete;

    // The window that receives the notifications; nullptr detaches it.
    void SetView(LoginView* view);

    RouterSession& Session() { return session_; }
    const RouterSession& Session() const { return session_; }
    DialogRunner& Runner() { return runner_; }

private:
    void OnEvent(const SessionEvent& event);
    void AskPassword(RouterSession::PasswordReply reply);
    void ShowBusy(bool busy);

    RouterSession& session_;
    DialogRunner& runner_;
    LoginView* view_ = nullptr;
    bool busyShown_ = false;
    Subscription subscription_;
};

}  // namespace kaldex
