#pragma once
// Timers of simulated routers on virtual time, for hosts that tests write.

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "sim/router_host.h"

namespace kaldex::sim {

class VirtualTimers {
public:
    using TimerId = RouterHost::TimerId;

    TimerId Schedule(int ms, std::function<void()> f) {
        const TimerId id = next_++;
        const std::int64_t due = now_ + (ms < 0 ? 0 : ms);
        timers_.emplace(std::make_pair(due, id), std::move(f));
        due_[id] = due;
        return id;
    }
    void Cancel(TimerId id) {
        const auto it = due_.find(id);
        if (it == due_.end()) return;
        timers_.erase(std::make_pair(it->second, id));
        due_.erase(it);
    }
    void Clear() {
        timers_.clear();
        due_.clear();
    }
    std::int64_t Now() const { return now_; }

    // Runs every timer due by `end`, each at its own time and in order
    // (`after` after each one), and leaves the clock at `end`.
    void RunUntil(std::int64_t end, const std::function<void()>& after = nullptr) {
        while (!timers_.empty() && timers_.begin()->first.first <= end) {
            auto node = timers_.extract(timers_.begin());
            due_.erase(node.key().second);
            now_ = node.key().first;
            node.mapped()();
            if (after) after();
        }
        now_ = end;
    }

private:
    std::int64_t now_ = 0;
    TimerId next_ = 1;
    std::map<std::pair<std::int64_t, TimerId>, std::function<void()>> timers_;
    std::map<TimerId, std::int64_t> due_;
};

}  // namespace kaldex::sim
