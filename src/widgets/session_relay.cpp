/*
 * Passes router-session events on to window handlers through the Qt event queue instead of calling
 * them directly. The relay subscribes once; OnEvent holds back firmware progress and sends it
 * later through FlushProgress, and every other event goes straight to Dispatch. Dispatch posts one
 * call per matching receiver to queue_. Line-status events are merged per receiver through
 * latestStatus and statusPosted. Receivers sit in a shared list reached by weak pointers, so a
 * cancelled subscription or a destroyed relay silently drops calls that are still pending.
 */
#include "widgets/session_relay.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "widgets/qt_event_loop.h"

namespace kaldex {

// Posted calls hold their receiver weakly and check that it has not ended:
// ending it thus drops what is still on its way.
struct SessionRelay::Receiver {
    Receiver(SessionEventKinds k, Handler h) : kinds(k), handler(std::move(h)) {}

    SessionEventKinds kinds;
    Handler handler;
    // The subscription sets this to true when it ends, and each posted call checks it before
    // calling the handler.
    bool ended = false;
    // The newest line status report, kept for the hand-over on its way.
    LineStatus latestStatus;
    // This is true while a line-status call is queued; further reports then only replace
    // latestStatus.
    bool statusPosted = false;
};

struct SessionRelay::Receivers {
    std::vector<std::shared_ptr<Receiver>> list;
};

// The list is held by a shared_ptr so that a subscription that outlives the relay can still lock
// it and find nothing.
SessionRelay::SessionRelay(RouterSession& session) : session_(session), receivers_(std::make_shared<Receivers>()) {
    progressTimer_.setSingleShot(true);
    // The single-shot timer sends the held-back percentage once the interval has run out.
    progressTimer_.callOnTimeout([this] { FlushProgress(); });
    subscription_ = session_.Subscribe([this](const SessionEvent& event) { OnEvent(event); });
}

SessionRelay::~SessionRelay() = default;

Subscription SessionRelay::Receive(SessionEventKinds kinds, Handler handler) {
    auto receiver = std::make_shared<Receiver>(kinds, std::move(handler));
    receivers_->list.push_back(receiver);
    return Subscription([weak = std::weak_ptr<Receivers>(receivers_), receiver] {
        receiver->ended = true;
        // If the relay is gone, the lock fails and only the ended flag is set.
        if (const std::shared_ptr<Receivers> receivers = weak.lock()) std::erase(receivers->list, receiver);
    });
}

void SessionRelay::OnEvent(const SessionEvent& event) {
    if (event.kind == SessionEventKind::FirmwareProgress) {
        QueueProgress(event.percent);
        return;
    }
    // A held-back percentage goes out first, so receivers see the events in the order the session
    // reported them.
    FlushProgress();
    Dispatch(event);
}

void SessionRelay::Dispatch(const SessionEvent& event) {
    // One copy of the event for every receiver it is posted to.
    std::shared_ptr<const SessionEvent> shared;
    for (const std::shared_ptr<Receiver>& receiver : receivers_->list) {
        if (!receiver->kinds.Has(event.kind)) continue;
        const std::weak_ptr<Receiver> weak = receiver;
        if (event.kind == SessionEventKind::LineStatus) {
            receiver->latestStatus = event.lineStatus;
            // A report that arrives while one is queued only updates latestStatus; the queued call
            // then delivers the newest one.
            if (std::exchange(receiver->statusPosted, true)) continue;
            PostToWindow(&queue_, [weak] {
                const std::shared_ptr<Receiver> r = weak.lock();
                if (!r || r->ended) return;
                // The flag is cleared before the handler runs, so a report that arrives during the
                // handler queues a new call.
                r->statusPosted = false;
                SessionEvent latest;
                latest.kind = SessionEventKind::LineStatus;
                latest.lineStatus = r->latestStatus;
                r->handler(latest);
            });
            continue;
        }
        // The copy is made only once and only if some receiver wants this kind of event.
        if (!shared) shared = std::make_shared<const SessionEvent>(event);
        PostToWindow(&queue_, [weak, shared] {
            const std::shared_ptr<Receiver> r = weak.lock();
            if (r && !r->ended) r->handler(*shared);
        });
    }
}

void SessionRelay::QueueProgress(int percent) {
    pendingPercent_ = percent;
    // With no progress sent yet, since equals the interval, so the first percentage goes out at
    // once. With 40 ms and 15 ms passed, the timer waits 25 ms.
    const qint64 since = progressPosted_.isValid() ? progressPosted_.elapsed() : progressInterval_;
    if (since >= progressInterval_)
        FlushProgress();
    else if (!progressTimer_.isActive())
        progressTimer_.start(static_cast<int>(progressInterval_ - since));
}

void SessionRelay::FlushProgress() {
    progressTimer_.stop();
    // A value of -1 means no percentage is held back.
    if (pendingPercent_ < 0) return;
    SessionEvent event;
    event.kind = SessionEventKind::FirmwareProgress;
    event.percent = std::exchange(pendingPercent_, -1);
    // The clock restarts on every send, and QueueProgress measures the next interval from it.
    progressPosted_.start();
    Dispatch(event);
}

}  // namespace kaldex
