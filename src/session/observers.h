#pragma once
// Several observers of one source of events. An observer may unsubscribe
// (or subscribe another) while an event is being delivered.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kaldex {

// Ends its subscription when it goes.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            Cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { Cancel(); }

    void Cancel() {
        if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
    }

private:
    std::function<void()> cancel_;
};

template <class Event>
class Observers {
public:
    using Observer = std::function<void(const Event&)>;

    Observers() : state_(std::make_shared<State>()) {}
    Observers(const Observers&) = delete;
    Observers& operator=(const Observers&) = delete;

    // The subscription may outlive this object.
    [[nodiscard]] Subscription Subscribe(Observer observer) {
        const std::size_t id = ++state_->lastId;
        state_->entries.push_back({id, std::make_shared<Observer>(std::move(observer))});
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, id] {
            if (auto state = weak.lock()) std::erase_if(state->entries, [id](const Entry& e) { return e.id == id; });
        });
    }

    // In subscription order; observers that leave during the delivery miss it.
    void Emit(const Event& event) const {
        const std::shared_ptr<State> state = state_;  // an observer may destroy us
        const std::vector<Entry> now = state->entries;
        for (const Entry& entry : now) {
            const bool still = std::any_of(state->entries.begin(), state->entries.end(),
                                           [&](const Entry& e) { return e.id == entry.id; });
            if (still) (*entry.observer)(event);
        }
    }

    std::size_t Count() const { return state_->entries.size(); }

private:
    struct Entry {
        std::size_t id;
        std::shared_ptr<Observer> observer;
    };
    struct State {
        std::size_t lastId = 0;
        std::vector<Entry> entries;
    };
    std::shared_ptr<State> state_;
};

}  // namespace kaldex
