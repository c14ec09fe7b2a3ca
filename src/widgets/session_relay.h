#pragma once
// The one way from the router session back to the windows.
//
// The session reports from inside datagram and tick handling, where no
// window may change its state or open a modal window. The relay subscribes
// to the session once and posts every event to the Qt event queue: each
// window that receives events handles them there, after the protocol
// handler has returned (no nested event loop ever runs inside the
// protocol), in the order the session reported them. The events carry what
// the windows need; nobody reads it back from the session.
//
// Two streams come faster than anybody can read them:
// - line status reports: when several arrive before a receiver has had the
//   last one, it is handed only the newest. A router reporting every second
//   never makes the queue grow, however long a window stays open.
// - firmware progress: at most one percentage per kProgressMilliseconds,
//   the latest; one kept back goes out before any other event. Drawing each
//   one would slow the download down.
//
// A receiver that has ended receives nothing more, not even what was posted
// for it already. The session must outlive the relay; receivers may outlive
// it and then receive nothing.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include "session/observers.h"
#include "session/router_session.h"

namespace kaldex {

// A set of event kinds.
class SessionEventKinds {
public:
    SessionEventKinds(std::initializer_list<SessionEventKind> kinds) {
        for (const SessionEventKind kind : kinds) bits_ |= Bit(kind);
    }
    static SessionEventKinds All() { return SessionEventKinds(~std::uint32_t{0}); }
    SessionEventKinds Without(std::initializer_list<SessionEventKind> kinds) const {
        SessionEventKinds rest = *this;
        for (const SessionEventKind kind : kinds) rest.bits_ &= ~Bit(kind);
        return rest;
    }
    bool Has(SessionEventKind kind) const { return (bits_ & Bit(kind)) != 0; }

private:
    explicit SessionEventKinds(std::uint32_t bits) : bits_(bits) {}
    static std::uint32_t Bit(SessionEventKind kind) { return std::uint32_t{1} << static_cast<unsigned>(kind); }
    std::uint32_t bits_ = 0;
};

class SessionRelay {
public:
    static constexpr int kProgressMilliseconds = 40;
    using Handler = std::function<void(const SessionEvent& event)>;

    explicit SessionRelay(RouterSession& session);
    ~SessionRelay();
    SessionRelay(const SessionRelay&) = delete;
    SessionRelay& operator=(const SessionRelay&) = delete;

    RouterSession& Session() { return session_; }

    // From now on, hands the events of these kinds to the handler, each
    // after the event being handled has finished. The receiver ends when the
    // subscription goes or is cancelled, also from inside the handler.
    [[nodiscard]] Subscription Receive(SessionEventKinds kinds, Handler handler);

    // For tests: the interval of the progress notifications.
    void SetProgressInterval(int milliseconds) { progressInterval_ = milliseconds; }

private:
    struct Receiver;
    struct Receivers;
    void OnEvent(const SessionEvent& event);
    void Dispatch(const SessionEvent& event);
    void QueueProgress(int percent);
    // Hands on the percentage kept back, if any.
    void FlushProgress();

    RouterSession& session_;
    // Posted calls go to it and are dropped with it.
    QObject queue_;
    std::shared_ptr<Receivers> receivers_;
    int pendingPercent_ = -1;
    int progressInterval_ = kProgressMilliseconds;
    QElapsedTimer progressPosted_;
    QTimer progressTimer_;
    Subscription subscription_;
};

}  // namespace kaldex
