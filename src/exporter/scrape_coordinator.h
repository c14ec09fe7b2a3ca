#pragma once
// Between the scrape threads of the HTTP server and the loop thread, which
// alone touches the session. A scrape takes the last snapshot while it is
// younger than the minimum interval; otherwise it asks the loop for an
// overview scan and waits, bounded, for its snapshot. Scrapes that come
// while a scan is asked for or runs wait for that same scan, so that two
// Prometheus servers do not double the traffic on the LAN. A scrape whose
// wait runs out gets the last snapshot there is.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "exporter/metrics.h"

namespace kaldex::exporter {

class ScrapeCoordinator {
public:
    using Clock = std::chrono::steady_clock;

    // `wake` tells the loop thread that a scan is wanted; it is called from
    // a scrape thread, and must not block.
    ScrapeCoordinator(Clock::duration minInterval, Clock::duration maxWait, std::function<void()> wake);

    // Scrape threads: the snapshot to serve; empty before the first one.
    std::shared_ptr<const Snapshot> Await();

    // Loop thread: whether a scan is wanted; true hands it to the caller,
    // which must Publish when it ends (also when it failed).
    bool TakeRequest();
    // Loop thread: asks for a scan itself (the first one, at start-up).
    void Request();
    // Loop thread: the snapshot after a scan that was taken, or after any
    // other change (which leaves a waiting scrape waiting).
    void Publish(std::shared_ptr<const Snapshot> snapshot, bool endsScan);

    // Releases every waiting scrape; later ones get the last snapshot at once.
    void Shutdown();

    // Scans that have ended, for tests; and, for tests on other threads,
    // a wait until `count` scrapes wait for a scan (false after `limit`).
    std::uint64_t ScansCompleted() const;
    bool AwaitWaiting(std::size_t count, Clock::duration limit) const;

private:
    const Clock::duration minInterval_;
    const Clock::duration maxWait_;
    const std::function<void()> wake_;

    mutable std::mutex mutex_;
    std::condition_variable published_;
    mutable std::condition_variable waitersChanged_;
    std::shared_ptr<const Snapshot> latest_;
    Clock::time_point scannedAt_{};
    bool scanned_ = false;    // a scan has ended since the start
    bool requested_ = false;  // a scan is wanted and not yet taken
    bool running_ = false;    // a scan has been taken and not yet published
    std::uint64_t completed_ = 0;
    std::size_t waiting_ = 0;
    bool closed_ = false;
};

}  // namespace kaldex::exporter
