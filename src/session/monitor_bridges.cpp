/*
 * Three bridges subscribe to the session's events in their constructors and turn one kind of event
 * each into a deferred call of a registered receiver. Each keeps its receiver and a generation
 * counter in a State shared with the deferred lambdas, and every start or end call bumps the
 * generation so that lambdas posted earlier find a mismatch and return. The status bridge merges
 * line-status events through its fresh and posted flags, the accounting bridge formats the
 * session's last accounting read, and the overview bridge builds and keeps the overview text once
 * a query finishes. The status and overview destructors stop what is still running on the session.
 */
#include "session/monitor_bridges.h"

#include <utility>

#include "session/monitor_texts.h"

namespace kaldex {

// Deferred hand-overs hold the state weakly, so that they may outlive the
// bridge, and carry the generation of the receiver they were meant for:
// ending a receiver moves the generation on and leaves them without one.

// ------------------------------------------------------------------- status

struct StatusBridge::State {
    Receiver receiver;
    LineStatus latest;
    bool fresh = false;   // latest has not been handed over yet
    bool posted = false;  // a hand-over is on its way
    unsigned generation = 0;
};

StatusBridge::StatusBridge(RouterSession& session, Defer defer)
    : session_(session), defer_(std::move(defer)), state_(std::make_shared<State>()) {
    // The observer captures this; subscription_ is the last member, so it is cancelled first when
    // the bridge goes and no event reaches a bridge being destroyed.
    subscription_ = session_.Subscribe([this](const SessionEvent& event) { OnEvent(event); });
}

StatusBridge::~StatusBridge() {
    // A set receiver means a stream is running; EndStatusStream clears it, so the router is not
    // told to stop twice.
    if (state_->receiver) session_.StopStatus();
}

void StatusBridge::StartStatusStream(Receiver receiver) {
    State& s = *state_;
    // Any hand-over already posted for the previous receiver now carries a stale generation and
    // does nothing.
    ++s.generation;
    s.receiver = std::move(receiver);
    s.fresh = false;
    // A stale hand-over returns before it clears posted, so the flag is reset here; otherwise the
    // new stream would never post again.
    s.posted = false;
    session_.StartStatus();
}

void StatusBridge::EndStatusStream() {
    State& s = *state_;
    // Read before the receiver is cleared, so StopStatus goes out only when a stream was actually
    // running.
    const bool streaming = static_cast<bool>(s.receiver);
    ++s.generation;
    s.receiver = nullptr;
    s.fresh = false;
    s.posted = false;
    if (streaming) session_.StopStatus();
}

bool StatusBridge::Streaming() const { return static_cast<bool>(state_->receiver); }

void StatusBridge::OnEvent(const SessionEvent& event) {
    if (event.kind != SessionEventKind::LineStatus) return;
    State& s = *state_;
    // Without a receiver the report is dropped, not kept for a later stream.
    if (!s.receiver) return;
    s.latest = event.lineStatus;
    s.fresh = true;
    // A pending hand-over will read latest when it runs, so the newest data rides on it: three
    // reports before the queue runs give one call with the third.
    if (s.posted) return;
    s.posted = true;
    defer_([weak = std::weak_ptr<State>(state_), generation = s.generation] {
        const std::shared_ptr<State> state = weak.lock();
        if (!state || state->generation != generation) return;
        // Cleared before the checks, so the next report posts a new hand-over even when this one
        // delivers nothing.
        state->posted = false;
        if (!state->receiver || !state->fresh) return;
        state->fresh = false;
        // Copies: the receiver may end the stream from inside.
        const Receiver receiver = state->receiver;
        const LineStatus latest = state->latest;
        receiver(latest);
    });
}

// --------------------------------------------------------------- accounting

struct AccountingBridge::State {
    Receiver receiver;
    unsigned generation = 0;
};

AccountingBridge::AccountingBridge(RouterSession& session, Defer defer)
    : session_(session), defer_(std::move(defer)), state_(std::make_shared<State>()) {
    subscription_ = session_.Subscribe([this](const SessionEvent& event) { OnEvent(event); });
}

AccountingBridge::~AccountingBridge() = default;

void AccountingBridge::RequestAccounting(Receiver receiver) { Request(std::move(receiver), false); }

void AccountingBridge::RequestAccountingReset(Receiver receiver) { Request(std::move(receiver), true); }

// The generation is left as it is, so a hand-over already deferred reaches the new receiver.
void AccountingBridge::Request(Receiver receiver, bool reset) {
    state_->receiver = std::move(receiver);
    session_.ReadAccounting(reset);
}

void AccountingBridge::Forget() {
    ++state_->generation;
    // With no receiver, OnEvent defers nothing for later reads.
    state_->receiver = nullptr;
}

void AccountingBridge::OnEvent(const SessionEvent& event) {
    if (event.kind != SessionEventKind::AccountingRead || !state_->receiver) return;
    // Each read result gets its own hand-over, and the report is built from the session's last
    // accounting when the lambda runs, not when the event came.
    defer_([weak = std::weak_ptr<State>(state_), generation = state_->generation, session = &session_] {
        const std::shared_ptr<State> state = weak.lock();
        if (!state || state->generation != generation || !state->receiver) return;
        const Receiver receiver = state->receiver;
        receiver(AccountingReport(session->LastAccounting()));
    });
}

// ----------------------------------------------------------------- overview

struct OverviewBridge::State {
    Receiver receiver;
    std::string text;
    unsigned generation = 0;
};

OverviewBridge::OverviewBridge(RouterSession& session, Defer defer)
    : session_(session), defer_(std::move(defer)), state_(std::make_shared<State>()) {
    subscription_ = session_.Subscribe([this](const SessionEvent& event) { OnEvent(event); });
}

OverviewBridge::~OverviewBridge() {
    if (state_->receiver) session_.EndOverview();
}

// The text is emptied so Text stays empty until this query ends; on false the receiver stays
// registered but no OverviewFinished will come.
bool OverviewBridge::StartOverviewQuery(Receiver receiver) {
    State& s = *state_;
    ++s.generation;
    s.receiver = std::move(receiver);
    s.text.clear();
    return session_.StartOverview();
}

void OverviewBridge::EndOverview() {
    State& s = *state_;
    ++s.generation;
    s.receiver = nullptr;
    s.text.clear();
    // Unlike the destructor, this tells the session to end even when no receiver was set.
    session_.EndOverview();
}

const std::string& OverviewBridge::Text() const { return state_->text; }

void OverviewBridge::OnEvent(const SessionEvent& event) {
    if (event.kind != SessionEventKind::OverviewFinished || !state_->receiver) return;
    defer_([weak = std::weak_ptr<State>(state_), generation = state_->generation, session = &session_] {
        const std::shared_ptr<State> state = weak.lock();
        if (!state || state->generation != generation || !state->receiver) return;
        // Kept in the state so Text can return it after the hand-over; the receiver gets a copy
        // because it may call EndOverview, which clears the stored text.
        state->text = OverviewText(session->Routers());
        const Receiver receiver = state->receiver;
        const std::string text = state->text;
        receiver(text);
    });
}

}  // namespace kaldex
