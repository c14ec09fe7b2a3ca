// Scrapes and the loop thread: scrapes that meet share one overview scan,
// a scan younger than the minimum interval is served again, and no scrape
// waits longer than its bound or past the end.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "exporter/scrape_coordinator.h"

namespace kaldex::exporter {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<const Snapshot> Named(const char* name) {
    auto snapshot = std::make_shared<Snapshot>(1);
    snapshot->front().name = name;
    return snapshot;
}

TEST(ScrapeCoordinator, ScrapesThatMeetShareOneScan) {
    std::atomic<int> wakes = 0;
    ScrapeCoordinator coordinator(0s, 60s, [&] { ++wakes; });
    auto first = std::async(std::launch::async, [&] { return coordinator.Await(); });
    ASSERT_TRUE(coordinator.AwaitWaiting(1, 5s));
    // The loop takes the scan; a scrape that comes while it runs joins it.
    ASSERT_TRUE(coordinator.TakeRequest());
    auto second = std::async(std::launch::async, [&] { return coordinator.Await(); });
    ASSERT_TRUE(coordinator.AwaitWaiting(2, 5s));
    EXPECT_FALSE(coordinator.TakeRequest());
    const std::shared_ptr<const Snapshot> scanned = Named("scan");
    coordinator.Publish(scanned, true);
    EXPECT_EQ(first.get(), scanned);
    EXPECT_EQ(second.get(), scanned);
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(coordinator.ScansCompleted(), 1u);
    EXPECT_FALSE(coordinator.TakeRequest());
}

TEST(ScrapeCoordinator, AScanYoungerThanTheMinimumIntervalIsServedAgain) {
    std::atomic<int> wakes = 0;
    ScrapeCoordinator coordinator(1h, 60s, [&] { ++wakes; });
    coordinator.Request();  // the loop's own first scan
    ASSERT_TRUE(coordinator.TakeRequest());
    const std::shared_ptr<const Snapshot> scanned = Named("scan");
    coordinator.Publish(scanned, true);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(coordinator.Await(), scanned);
    EXPECT_EQ(wakes, 0);
    EXPECT_FALSE(coordinator.TakeRequest());

    // Without a minimum interval every scrape asks for a scan of its own.
    ScrapeCoordinator eager(0s, 60s, [&] { ++wakes; });
    for (int round = 1; round <= 2; ++round) {
        auto scrape = std::async(std::launch::async, [&] { return eager.Await(); });
        ASSERT_TRUE(eager.AwaitWaiting(1, 5s));
        ASSERT_TRUE(eager.TakeRequest());
        eager.Publish(scanned, true);
        EXPECT_EQ(scrape.get(), scanned);
    }
    EXPECT_EQ(wakes, 2);
}

TEST(ScrapeCoordinator, AScrapeWaitsNoLongerThanItsBound) {
    ScrapeCoordinator coordinator(0s, 20ms, [] {});
    const std::shared_ptr<const Snapshot> old = Named("old");
    coordinator.Publish(old, false);
    coordinator.Request();
    ASSERT_TRUE(coordinator.TakeRequest());
    coordinator.Publish(old, true);
    // The scan it asks for does not end in time: the last snapshot there is.
    EXPECT_EQ(coordinator.Await(), old);
    // That scan is still wanted, and its end is for the scrapes after.
    ASSERT_TRUE(coordinator.TakeRequest());
    // A change between scans (accounting) is served, but ends no wait.
    const std::shared_ptr<const Snapshot> counted = Named("counted");
    coordinator.Publish(counted, false);
    EXPECT_EQ(coordinator.Await(), counted);
    EXPECT_FALSE(coordinator.TakeRequest());  // the running scan is still the one
}

TEST(ScrapeCoordinator, ShutdownReleasesEveryWaitingScrape) {
    ScrapeCoordinator coordinator(0s, 1h, [] {});
    const std::shared_ptr<const Snapshot> last = Named("last");
    coordinator.Publish(last, false);
    auto scrape = std::async(std::launch::async, [&] { return coordinator.Await(); });
    ASSERT_TRUE(coordinator.AwaitWaiting(1, 5s));
    coordinator.Shutdown();
    ASSERT_EQ(scrape.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(scrape.get(), last);
    EXPECT_EQ(coordinator.Await(), last);
}

}  // namespace
}  // namespace kaldex::exporter
