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

namespace kaldex::sim {

class VirtualHost final : public RouterHost {
public:
    void Send(Router&, Address to, Bytes datagram) override { sent.emplace_back(to, std::move(datagram)); }
    TimerId Schedule(int ms, std::function<void()> f) override {
        const TimerId id = next_++;
        timers_.emplace(std::make_pair(now + ms, id), std::move(f));
        due_[id] = now + ms;
        return id;
    }
    void Cancel(TimerId id) override {
        const auto it = due_.find(id);
        if (it == due_.end()) return;
        timers_.erase(std::make_pair(it->second, id));
        due_.erase(it);
    }
    std::int64_t NowMs() override { return now; }
    bool Move(Router& router, Address to) override {
        router.SetBoundAddress(to);
        return true;
    }
    void Store(Router&) override {}
    void Note(Router&, const std::string&) override {}
    std::uint32_t Random() override { return random_ = random_ * 1103515245u + 12345u; }
    RouterFaults& Faults() override { return faults; }
    const RouterTiming& Timing() override { return timing; }

    void Advance(int ms) {
        const std::int64_t end = now + ms;
        while (!timers_.empty() && timers_.begin()->first.first <= end) {
            auto node = timers_.extract(timers_.begin());
            due_.erase(node.key().second);
            now = node.key().first;
            node.mapped()();
        }
        now = end;
    }

    std::int64_t now = 0;
    std::vector<std::pair<Address, Bytes>> sent;
    RouterFaults faults;
    RouterTiming timing;

private:
    std::uint32_t random_ = 1;
    TimerId next_ = 1;
    std::map<std::pair<std::int64_t, TimerId>, std::function<void()>> timers_;
    std::map<TimerId, std::int64_t> due_;
};

}  // namespace kaldex::sim

