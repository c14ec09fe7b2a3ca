/*
 * Coordinates scrape threads and the loop thread under one mutex. Await serves a recent snapshot
 * at once, or makes sure a scan is requested, waking the loop only for a new request. It then
 * waits until the completed-scan counter passes the value it aimed at. The loop claims a request
 * with TakeRequest and ends it with Publish(…, true), which counts the scan and wakes the waiters.
 */
#include "exporter/scrape_coordinator.h"

#include <utility>

namespace kaldex::exporter {

ScrapeCoordinator::ScrapeCoordinator(Clock::duration minInterval, Clock::duration maxWait, std::function<void()> wake)
    : minInterval_(minInterval), maxWait_(maxWait), wake_(std::move(wake)) {}

std::shared_ptr<const Snapshot> ScrapeCoordinator::Await() {
    std::unique_lock lock(mutex_);
    const Clock::time_point now = Clock::now();
    // Until a scan has ended, every call goes on to wait; latest_ may still be empty then.
    if (closed_ || (scanned_ && now - scannedAt_ < minInterval_)) return latest_;
    // The scan that ends next is ours: the one asked for, running, or asked for now.
    const std::uint64_t wanted = completed_ + 1;
    if (!requested_ && !running_) {
        requested_ = true;
        // wake_ runs while the mutex is held, which is why it must not block.
        wake_();
    }
    ++waiting_;
    waitersChanged_.notify_all();
    // The deadline counts from entry; when it passes, the scrape serves whatever latest_ holds,
    // possibly the snapshot from before the scan.
    published_.wait_until(lock, now + maxWait_, [&] { return completed_ >= wanted || closed_; });
    --waiting_;
    return latest_;
}

bool ScrapeCoordinator::TakeRequest() {
    const std::lock_guard lock(mutex_);
    if (!requested_ || running_) return false;
    requested_ = false;
    running_ = true;
    return true;
}

void ScrapeCoordinator::Request() {
    const std::lock_guard lock(mutex_);
    // A request made while a scan runs is dropped, because that scan's end releases every waiter
    // anyway.
    if (!running_) requested_ = true;
}

void ScrapeCoordinator::Publish(std::shared_ptr<const Snapshot> snapshot, bool endsScan) {
    {
        const std::lock_guard lock(mutex_);
        // The old snapshot goes when its last scrape has served it.
        latest_ = std::move(snapshot);
        // Without endsScan only the snapshot changes; completed_ stays as it is, so waiters keep
        // sleeping.
        if (!endsScan) return;
        running_ = false;
        scanned_ = true;
        scannedAt_ = Clock::now();
        ++completed_;
    }
    published_.notify_all();
}

void ScrapeCoordinator::Shutdown() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    published_.notify_all();
}

std::uint64_t ScrapeCoordinator::ScansCompleted() const {
    const std::lock_guard lock(mutex_);
    return completed_;
}

bool ScrapeCoordinator::AwaitWaiting(std::size_t count, Clock::duration limit) const {
    std::unique_lock lock(mutex_);
    return waitersChanged_.wait_for(lock, limit, [&] { return waiting_ == count; });
}

}  // namespace kaldex::exporter
