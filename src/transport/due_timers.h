#pragma once
// One-shot timers ordered by when they are due, for loops that keep their
// own clock: the poll loop (steady clock) and the tests' manual loop
// (virtual milliseconds).

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "transport/event_loop.h"

namespace kaldex {

template <class TimePoint>
class DueTimers {
public:
    TimerId Start(TimePoint due, std::function<void()> fn) {
        const TimerId id = ++last_;
        timers_.emplace(std::make_pair(due, id), std::move(fn));
        due_.emplace(id, due);
        return id;
    }

    void Cancel(TimerId id) {
        const auto it = due_.find(id);
        if (it == due_.end()) return;
        timers_.erase(std::make_pair(it->second, id));
        due_.erase(it);
    }

    // Runs, in order, every timer due at `now`, also those a timer starts
    // that are due by then. True when one ran.
    bool RunDue(TimePoint now) {
        bool ran = false;
        while (!timers_.empty() && timers_.begin()->first.first <= now) {
            const auto first = timers_.begin();
            std::function<void()> fn = std::move(first->second);
            due_.erase(first->first.second);
            timers_.erase(first);
            ran = true;
            fn();
        }
        return ran;
    }

    std::optional<TimePoint> NextDue() const {
        if (timers_.empty()) return std::nullopt;
        return timers_.begin()->first.first;
    }
    std::size_t Count() const { return timers_.size(); }

private:
    std::map<std::pair<TimePoint, TimerId>, std::function<void()>> timers_;
    std::map<TimerId, TimePoint> due_;
    TimerId last_ = 0;
};

}  // namespace kaldex
