/*
 * Stands in for a router's host on virtual time. Datagrams the router sends pile up in sent, where
 * the caller reads and clears them. Timers wait in a VirtualTimers queue until Advance runs them.
 * Storing and notes do nothing.
 */
#pragma once
// A simulated router's host on virtual time: what the router sends is kept,
// timers run when the caller advances the clock.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/router.h"
#include "sim/router_host.h"
#include "support/sim_virtual_time.h"

namespace kaldex::sim {

class VirtualHost final : public RouterHost {
public:
    void Send(Router&, Address to, std::span<const std::uint8_t> datagram) override {
        // Keeps a copy of each datagram with its destination, in the order they were sent.
        sent.emplace_back(to, Bytes(datagram.begin(), datagram.end()));
    }
    TimerId Schedule(int ms, std::function<void()> f) override { return timers_.Schedule(ms, std::move(f)); }
    void Cancel(TimerId id) override { timers_.Cancel(id); }
    std::int64_t NowMs() override { return timers_.Now(); }
    // Always succeeds; the router is simply rebound to the new address.
    bool Move(Router& router, Address to) override {
        router.SetBoundAddress(to);
        return true;
    }
    void Store(Router&) override {}
    void Note(Router&, const std::string&) override {}
    // A linear congruential step from a fixed seed of 1, so every run draws the same sequence.
    std::uint32_t Random() override { return random_ = random_ * 1103515245u + 12345u; }
    RouterFaults& Faults() override { return faults; }
    const RouterTiming& Timing() override { return timing; }

    // Runs every timer due up to now plus ms, including ones that earlier timers schedule within
    // that span.
    void Advance(int ms) { timers_.RunUntil(timers_.Now() + ms); }
    std::int64_t Now() const { return timers_.Now(); }

    std::vector<std::pair<Address, Bytes>> sent;
    RouterFaults faults;
    RouterTiming timing;

private:
    std::uint32_t random_ = 1;
    VirtualTimers timers_;
};

}  // namespace kaldex::sim
