#pragma once
// The ISDN line with its two B channels: calls to the targets in use and
// from them, the status reports that follow each change, and the
// accounting counters (in RAM only) per target slot.
//
// A call goes through states 1 and 2 to 3 (connected) and, cleared, through
// 4 and 5 back to 0. While connected, a channel counts seconds, packets and,
// for calls we made, a charge unit every few seconds.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "sim/flash_memory.h"
#include "sim/login_guard.h"
#include "sim/router_host.h"
#include "sim/workstation_link.h"

namespace kaldex::sim {

struct ChannelState {
    std::uint8_t state = 0;  // 0 free, 1 and 2 setting up, 3 connected, 4 and 5 clearing
    std::uint16_t detail = 0;
    Address partner = 0;
    std::string phone;
    std::uint32_t duration = 0;
    std::uint32_t chargeUnits = 0;
    std::uint32_t outgoingPackets = 0;
    std::uint32_t incomingPackets = 0;
    bool incoming = false;
    int slot = -1;                // the active target's index
    std::uint32_t remaining = 0;  // seconds until an incoming call ends by itself
    RouterHost::TimerId timer = 0;
};

class Line {
public:
    // Seven counters per target: charge units, outgoing calls, incoming
    // calls, outgoing packets, incoming packets, outgoing bytes, incoming bytes.
    using Counters = std::array<std::uint32_t, 7>;

    Line(Router& router, RouterHost& host, WorkstationLink& link, const LoginGuard& login, const FlashMemory& flash)
        : router_(router), host_(host), link_(link), login_(login), flash_(flash) {}
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    const ChannelState& Channel(int index) const { return channels_[index]; }
    const Counters& Accounting(std::size_t slot) const { return accounting_[slot]; }

    // Every second while the firmware runs.
    void Tick();
    // The position counts the targets present in the flash, as the workstation does.
    void Dial(std::size_t position);
    void HangUp(int channel);
    // Both channels free at once, without clearing (the router restarts).
    void DropCalls();
    void ReportStatus();
    void ReadAccounting(Address source, std::span<const std::uint8_t> payload);
    // Counters belong to a target: a slot that is to hold another one starts at zero.
    void ResetCountersOfReplacedTargets(const Table<Target>& before, const Table<Target>& after);

private:
    void Answer(int channel, std::size_t slot);  // an incoming call
    // A call begins on the channel with the target in that slot: state 1.
    ChannelState& StartCall(int channel, std::size_t slot, bool incoming);
    void SetChannel(int channel, std::uint8_t state, std::uint16_t detail);
    void ClearChannel(int channel);
    Bytes StatusPayload() const;

    Router& router_;
    RouterHost& host_;
    WorkstationLink& link_;
    const LoginGuard& login_;
    const FlashMemory& flash_;
    std::array<Counters, kTargetLimit> accounting_{};
    std::array<ChannelState, 2> channels_{};
};

}  // namespace kaldex::sim
