#pragma once
// What every EventLoop does for the name resolver, checked the same way on
// each: timers in the order they are due (cancelled ones never), and
// descriptors watched for reading or writing, a watch that a handler may end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>

#include "transport/event_loop.h"

namespace kaldex::test {

// `run(done, limit)` runs the loop until done holds or the limit has passed.
using RunLoop = std::function<void(const std::function<bool()>& done, std::chrono::milliseconds limit)>;

inline void CheckTimersAndDescriptors(EventLoop& loop, const RunLoop& run) {
    using namespace std::chrono_literals;
    std::vector<int> order;
    const TimerId last = loop.StartTimer(30ms, [&] { order.push_back(3); });
    loop.StartTimer(10ms, [&] {
        order.push_back(1);
        // Zero delay: after this handler, before anything due later.
        loop.StartTimer(0ms, [&] { order.push_back(2); });
    });
    const TimerId cancelled = loop.StartTimer(20ms, [&] { order.push_back(99); });
    EXPECT_NE(last, 0u);
    EXPECT_NE(cancelled, last);
    loop.CancelTimer(cancelled);
    run([&] { return order.size() >= 3; }, 2000ms);
    run([] { return false; }, 40ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    loop.CancelTimer(last);  // fired already: ignored

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int writable = 0;
    int reads = 0;
    loop.WatchDescriptor(fds[1], kWritable, [&](unsigned ready) {
        EXPECT_EQ(ready, unsigned{kWritable});
        ++writable;
        loop.WatchDescriptor(fds[1], kNotWatched, {});
    });
    loop.WatchDescriptor(fds[0], kReadable, [&](unsigned ready) {
        EXPECT_EQ(ready, unsigned{kReadable});
        char c;
        EXPECT_EQ(::read(fds[0], &c, 1), 1);
        if (++reads == 2) loop.WatchDescriptor(fds[0], kNotWatched, {});
    });
    run([&] { return writable > 0; }, 2000ms);
    EXPECT_EQ(writable, 1);
    EXPECT_EQ(reads, 0);
    ASSERT_EQ(::write(fds[1], "abc", 3), 3);
    run([&] { return reads >= 2; }, 2000ms);
    run([] { return false; }, 40ms);
    EXPECT_EQ(reads, 2) << "the watch ended by its handler";
    EXPECT_EQ(writable, 1);
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace kaldex::test
