#pragma once
// Who is logged in, and the way in: one workstation at a time, a router
// reserved for one workstation refuses the others, and a router with a
// password asks a challenge whose answer must come in time and carry the
// scrambled password.
//
// The status reports a workstation asked for belong to its session: they
// stop whenever a session ends or begins.

#include <cstdint>
#include <map>
#include <span>

#include "sim/flash_memory.h"
#include "sim/router_host.h"
#include "sim/workstation_link.h"

namespace kaldex::sim {

class LoginGuard {
public:
    LoginGuard(RouterHost& host, WorkstationLink& link, const FlashMemory& flash)
        : host_(host), link_(link), flash_(flash) {}

    Address Holder() const { return holder_; }
    bool StatusOn() const { return statusOn_; }
    void SetStatusOn(bool on) { statusOn_ = on; }
    // Where status reports go: the holder while it wants them, else 0.
    Address StatusReceiver() const { return statusOn_ ? holder_ : 0; }

    void OpenRequest(Address source);
    void PasswordAnswer(Address source, std::span<const std::uint8_t> payload);
    // Nobody is logged in any more.
    void End();
    // A challenge asked is answered in the session it was asked in, or not at all.
    void Forget(Address source) { challenges_.erase(source); }
    void ForgetAll() { challenges_.clear(); }

private:
    struct ChallengeAsked {
        std::uint16_t value = 0;
        std::uint16_t sequence = 0;
        std::int64_t at = 0;
    };

    void Accept(Address source);
    void Refuse(Address source, std::uint16_t reason, Address holder = 0);

    RouterHost& host_;
    WorkstationLink& link_;
    const FlashMemory& flash_;
    Address holder_ = 0;
    bool statusOn_ = false;
    std::map<Address, ChallengeAsked> challenges_;
};

}  // namespace kaldex::sim
