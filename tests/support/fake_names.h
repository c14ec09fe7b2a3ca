#pragma once
// A name service answering from a table and counting the questions, and a
// guard that switches name resolution on with it for one test.
//
// Reverse lookups answer at once (as the hosts file does), after a delay on
// a manual loop, or never. The waiting forward lookup answers from the
// table at once, unless a test forbids waiting: then a call fails the test.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/memory_network.h"
#include "transport/address.h"

namespace kaldex::test {

class FakeNameService final : public NameService {
public:
    enum class Answer { AtOnce, Late, Never };

    FakeNameService() = default;
    explicit FakeNameService(std::map<Ipv4Value, std::string> table) : names(std::move(table)) {}

    // Reverse answers (names and failures alike) come `delay` later on the
    // loop, whose virtual clock the cache then goes by.
    void AnswerLate(ManualLoop& loop, std::chrono::milliseconds delay) {
        answer = Answer::Late;
        loop_ = &loop;
        delay_ = delay;
    }
    // Reverse lookups keep their replies in `unanswered`.
    void NeverAnswer() { answer = Answer::Never; }
    // Answers the lookups of the address kept so far (nothing: no name).
    void AnswerNow(Ipv4Value address, std::optional<std::string> name) {
        std::vector<NameReply> due;
        std::erase_if(unanswered, [&](auto& kept) {
            if (kept.first != address) return false;
            due.push_back(std::move(kept.second));
            return true;
        });
        for (NameReply& reply : due) reply(name);
    }
    // The loop whose virtual clock the cache goes by, without late answers.
    void UseClock(ManualLoop& loop) { loop_ = &loop; }

    void LookUpName(Ipv4Value address, NameReply reply) override {
        ++reverse[address];
        std::optional<std::string> name;
        if (auto it = names.find(address); it != names.end()) name = it->second;
        switch (answer) {
        case Answer::AtOnce: reply(std::move(name)); return;
        case Answer::Never: unanswered.emplace_back(address, std::move(reply)); return;
        case Answer::Late:
            loop_->StartTimer(delay_, [reply = std::move(reply), name = std::move(name)] { reply(name); });
            return;
        }
    }
    std::optional<Ipv4Value> WaitForAddress(const std::string& name, std::chrono::milliseconds limit) override {
        ++forward;
        waited.push_back(name);
        if (!waitAllowed) ADD_FAILURE() << "waited for the name " << name;
        EXPECT_LE(limit, kNameWait);
        if (onWait) onWait();
        for (const auto& [value, text] : names)
            if (text == name) return value;
        return std::nullopt;
    }
    // Every name of the table checked as an address field checks a typed
    // one, which leaves it in the cache for what is sent to a router.
    void CheckTypedNames() const {
        for (const auto& [value, text] : names) ResolveAddress(text);
    }

    std::chrono::steady_clock::time_point Now() const override {
        if (loop_ == nullptr) return std::chrono::steady_clock::now();
        return std::chrono::steady_clock::time_point(loop_->Now());
    }

    std::map<Ipv4Value, std::string> names;
    Answer answer = Answer::AtOnce;
    // False: nothing may wait for a name; a forward lookup fails the test.
    bool waitAllowed = true;
    // Runs inside each waiting lookup.
    std::function<void()> onWait;
    std::map<Ipv4Value, int> reverse;  // reverse lookups per address
    int forward = 0;
    std::vector<std::string> waited;  // the names waited for, in order
    std::vector<std::pair<Ipv4Value, NameReply>> unanswered;

private:
    ManualLoop* loop_ = nullptr;
    std::chrono::milliseconds delay_{0};
};

// Name resolution on through the given service (cache emptied) until the end of the scope.
class ScopedNameResolution {
public:
    explicit ScopedNameResolution(NameService& service) {
        UseNameService(&service);
        SetNameResolution(true);
    }
    ~ScopedNameResolution() {
        SetNameResolution(false);
        UseNameService(nullptr);
    }
    ScopedNameResolution(const ScopedNameResolution&) = delete;
    ScopedNameResolution& operator=(const ScopedNameResolution&) = delete;
};

}  // namespace kaldex::test
