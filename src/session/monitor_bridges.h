#pragma once
// Between the session's monitoring events and the windows that show them.
//
// The session reports from inside datagram and tick handling; a window must
// not change state there. Each bridge keeps one receiver for its stream and
// hands it the result later, through the Defer function of the program (the
// GUI posts to its event queue), so the receiver runs after the current
// event has been handled. A receiver that has been ended receives nothing
// more, also not what was deferred for it before.
//
// The status bridge keeps only the latest report: reports that arrive before
// the receiver has had the last one become a single hand-over with the newest
// data. A router reporting every second therefore never makes the queue grow,
// however long the window stays open.
//
// The session must outlive its bridges.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "protocol/protocol.h"
#include "session/router_session.h"

namespace kaldex {

// Runs the function after the event being handled has finished.
using Defer = std::function<void(std::function<void()>)>;

class StatusBridge {
public:
    using Receiver = std::function<void(const LineStatus& latest)>;

    StatusBridge(RouterSession& session, Defer defer);
    ~StatusBridge();
    StatusBridge(const StatusBridge&) = delete;
    StatusBridge& operator=(const StatusBridge&) = delete;

    // Registers the receiver (in place of any other) and asks the router
    // for its reports.
    void StartStatusStream(Receiver receiver);
    // Stops the reports; nothing reaches the receiver any more.
    void EndStatusStream();
    bool Streaming() const;

private:
    struct State;
    void OnEvent(const SessionEvent& event);

    RouterSession& session_;
    Defer defer_;
    std::shared_ptr<State> state_;
    Subscription subscription_;
};

class AccountingBridge {
public:
    // The report of the targets just read.
    using Receiver = std::function<void(const std::string& report)>;

    AccountingBridge(RouterSession& session, Defer defer);
    ~AccountingBridge();
    AccountingBridge(const AccountingBridge&) = delete;
    AccountingBridge& operator=(const AccountingBridge&) = delete;

    // Remembers the receiver (in place of any other) and reads the counters
    // of the working targets, without or with resetting them.
    void RequestAccounting(Receiver receiver);
    void RequestAccountingReset(Receiver receiver);
    // The receiver has gone. Reads still running complete, and the working
    // targets take their counters, but nobody is told.
    void Forget();
    // Reads asked for and not ended.
    std::size_t ReadsPending() const { return session_.AccountingReadsPending(); }

private:
    struct State;
    void Request(Receiver receiver, bool reset);
    void OnEvent(const SessionEvent& event);

    RouterSession& session_;
    Defer defer_;
    std::shared_ptr<State> state_;
    Subscription subscription_;
};

class OverviewBridge {
public:
    // The overview text, once the query has ended.
    using Receiver = std::function<void(const std::string& text)>;

    OverviewBridge(RouterSession& session, Defer defer);
    ~OverviewBridge();
    OverviewBridge(const OverviewBridge&) = delete;
    OverviewBridge& operator=(const OverviewBridge&) = delete;

    // Registers the receiver, clears the routers' status and asks every
    // router. False when the protocol is busy: no end will come then.
    bool StartOverviewQuery(Receiver receiver);
    // Forgets the receiver and empties the text; the end of a query still
    // running is ignored.
    void EndOverview();
    // Empty while no overview is open, and until its query has ended.
    const std::string& Text() const;

private:
    struct State;
    void OnEvent(const SessionEvent& event);

    RouterSession& session_;
    Defer defer_;
    std::shared_ptr<State> state_;
    Subscription subscription_;
};

// The three, for the program to hold.
struct MonitorBridges {
    MonitorBridges(RouterSession& session, const Defer& defer)
        : status(session, defer), accounting(session, defer), overview(session, defer) {}

    StatusBridge status;
    AccountingBridge accounting;
    OverviewBridge overview;
};

}  // namespace kaldex
