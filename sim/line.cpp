/*
 * Runs the two B channels of the line. Dial and Answer start a call through StartCall, then chain
 * host timers through states 1, 2 and 3; HangUp chains states 4 and 5 back to a free channel. Each
 * channel keeps at most one pending timer in its timer field, which each callback zeroes on entry
 * and each interruption cancels. Tick, once a second, advances connected channels, adds to the
 * counters of their target slot and may start an incoming call. State changes and ticks report to
 * the login guard's status receiver.
 */
#include "sim/line.h"

#include <vector>

namespace kaldex::sim {

namespace {

constexpr std::uint16_t kCauseNormalClearing = 16;

}  // namespace

Line::~Line() {
    // Pending callbacks capture this, so none may fire after the line is gone.
    for (ChannelState& c : channels_) host_.Cancel(c.timer);
}

void Line::Tick() {
    const Table<Target>& active = flash_.ActiveTargets();
    for (int c = 0; c < 2; ++c) {
        ChannelState& ch = channels_[c];
        if (ch.state != 3) continue;
        ++ch.duration;
        // Each connected second adds 2 to 41 packets in each direction.
        const std::uint32_t out = 2 + host_.Random() % 40;
        const std::uint32_t in = 2 + host_.Random() % 40;
        ch.outgoingPackets += out;
        ch.incomingPackets += in;
        Counters* counters = ch.slot >= 0 ? &accounting_[static_cast<std::size_t>(ch.slot)] : nullptr;
        // Outgoing calls only. With chargeEvery 5, a unit is added at seconds 5, 10 and 15, on top
        // of the one counted on connecting.
        if (ch.duration % static_cast<std::uint32_t>(host_.Timing().chargeEvery) == 0 && !ch.incoming) {
            ++ch.chargeUnits;
            if (counters) ++(*counters)[0];
        }
        // Bytes are estimated as this second's packets times a size of 60 to 1459.
        if (counters) {
            (*counters)[3] += out;
            (*counters)[4] += in;
            (*counters)[5] += out * (60 + host_.Random() % 1400);
            (*counters)[6] += in * (60 + host_.Random() % 1400);
        }
        // Only incoming calls end by themselves; the > 0 test keeps a count of zero from being
        // decremented.
        if (ch.incoming && ch.remaining > 0 && --ch.remaining == 0) HangUp(c);
    }
    // With incomingCalls on, about one tick in 20 brings a call from a random present target in
    // use onto the first free channel. The break lets at most one call in per tick.
    if (host_.Faults().incomingCalls && !active.empty() && host_.Random() % 20 == 0) {
        for (int c = 0; c < 2; ++c) {
            if (channels_[c].state != 0) continue;
            std::vector<std::size_t> present;
            for (std::size_t s = 0; s < active.size(); ++s)
                if (active[s]) present.push_back(s);
            if (!present.empty()) Answer(c, present[host_.Random() % present.size()]);
            break;
        }
    }
    // Sent every tick, changed or not, so the durations and packet counts shown stay current.
    ReportStatus();
}

void Line::Dial(std::size_t position) {
    std::size_t slot = 0;
    const Table<Target>& active = flash_.ActiveTargets();
    // The target must be present in the flash, where position is counted, and at the same slot in
    // the tables in use. A target written but not yet activated cannot be dialed.
    if (NthPresent(flash_.Contents().targets, position, &slot) == nullptr || slot >= active.size() || !active[slot]) {
        host_.Note(router_, "no active connection target " + std::to_string(position) + " to dial");
        return;
    }
    // Channel 0 is preferred; -1 when both are in use.
    int c = channels_[0].state == 0 ? 0 : channels_[1].state == 0 ? 1 : -1;
    if (c < 0) {
        host_.Note(router_, "both B channels busy");
        return;
    }
    ChannelState& ch = StartCall(c, slot, false);
    // After dialStep the call is in state 2. After connect more, it is connected with one charge
    // unit and one outgoing call counted. Ids are zeroed on entry so a later cancel never names a
    // timer that has fired.
    ch.timer = host_.Schedule(host_.Timing().dialStep, [this, c] {
        channels_[c].timer = 0;
        SetChannel(c, 2, 0);
        channels_[c].timer = host_.Schedule(host_.Timing().connect, [this, c] {
            ChannelState& connected = channels_[c];
            connected.timer = 0;
            connected.chargeUnits = 1;
            if (connected.slot >= 0) {
                Counters& counters = accounting_[static_cast<std::size_t>(connected.slot)];
                ++counters[0];
                ++counters[1];
            }
            SetChannel(c, 3, 0);
        });
    });
}

ChannelState& Line::StartCall(int c, std::size_t slot, bool incoming) {
    const Target& target = *flash_.ActiveTargets()[slot];
    ChannelState& ch = channels_[c];
    // Everything from the previous call is wiped, counters and remaining included.
    ch = ChannelState{};
    ch.partner = target.partner;
    ch.phone = target.phone;
    ch.slot = static_cast<int>(slot);
    ch.incoming = incoming;
    SetChannel(c, 1, 0);  // being set up
    return ch;
}

void Line::Answer(int c, std::size_t slot) {
    ChannelState& ch = StartCall(c, slot, true);
    // An incoming call lasts 10 to 39 connected seconds before Tick hangs it up.
    ch.remaining = 10 + host_.Random() % 30;
    // State 2 comes after half a dialStep and the connection one dialStep later. It counts an
    // incoming call but no charge units.
    ch.timer = host_.Schedule(host_.Timing().dialStep / 2, [this, c] {
        channels_[c].timer = 0;
        SetChannel(c, 2, 0);
        channels_[c].timer = host_.Schedule(host_.Timing().dialStep, [this, c] {
            channels_[c].timer = 0;
            if (channels_[c].slot >= 0) ++accounting_[static_cast<std::size_t>(channels_[c].slot)][2];
            SetChannel(c, 3, 0);
        });
    });
}

void Line::HangUp(int c) {
    if (c < 0 || c > 1) return host_.Note(router_, "no B channel " + std::to_string(c));
    ChannelState& ch = channels_[c];
    // A free channel or one already clearing is left alone, so a second hang-up does not restart
    // the clearing.
    if (ch.state == 0 || ch.state >= 4) return;
    // A call still being set up loses its pending step and cannot reach state 3 afterwards.
    host_.Cancel(ch.timer);
    SetChannel(c, 4, kCauseNormalClearing);
    ch.timer = host_.Schedule(host_.Timing().clearStep, [this, c] {
        channels_[c].timer = 0;
        SetChannel(c, 5, kCauseNormalClearing);
        channels_[c].timer = host_.Schedule(host_.Timing().clearStep, [this, c] {
            channels_[c].timer = 0;
            // ClearChannel sends no report itself, hence the explicit one.
            ClearChannel(c);
            ReportStatus();
        });
    });
}

void Line::DropCalls() {
    // No clearing states and no report.
    for (int c = 0; c < 2; ++c) ClearChannel(c);
}

void Line::SetChannel(int c, std::uint8_t state, std::uint16_t detail) {
    channels_[c].state = state;
    channels_[c].detail = detail;
    ReportStatus();
}

void Line::ClearChannel(int c) {
    // Cancelled first, since the reset below zeroes the id.
    host_.Cancel(channels_[c].timer);
    channels_[c] = ChannelState{};
}

Bytes Line::StatusPayload() const {
    // One big-endian block per channel: state, detail, partner, phone from byte 7, then duration,
    // charge units and both packet counts from byte 27. Slot, direction and remaining are not
    // sent.
    Bytes p(2 * kChannelBlockSize, 0);
    for (int c = 0; c < 2; ++c) {
        const ChannelState& ch = channels_[c];
        std::uint8_t* b = p.data() + c * kChannelBlockSize;
        b[0] = ch.state;
        SetBe16(b + 1, ch.detail);
        SetBe32(b + 3, ch.partner);
        SetText(b + 7, kPhoneWidth, ch.phone);
        SetBe32(b + 27, ch.duration);
        SetBe32(b + 31, ch.chargeUnits);
        SetBe32(b + 35, ch.outgoingPackets);
        SetBe32(b + 39, ch.incomingPackets);
    }
    return p;
}

void Line::ReportStatus() {
    // Nothing is sent while nobody is logged in or the holder has not asked for reports.
    if (const Address to = login_.StatusReceiver(); to != 0)
        link_.SendUnnumbered(to, cmd::kStatusReport, StatusPayload());
}

void Line::ReadAccounting(Address source, std::span<const std::uint8_t> payload) {
    if (payload.size() < 3) return host_.Note(router_, "short ReadAccounting ignored");
    // Byte 0 of 0xFF asks for a reset after reading; bytes 1 and 2 hold the position.
    const bool reset = payload[0] == 0xFF;
    const std::uint16_t position = Be16(payload.data() + 1);
    // The workstation counts the targets it read, not their indexes.
    std::size_t slot = 0;
    Counters counters{};
    const bool found = NthPresent(flash_.Contents().targets, position, &slot) != nullptr;
    // An unknown position reads as all zeros and resets nothing.
    if (found) counters = accounting_[slot];
    Bytes p(32, 0);
    // The position goes at bytes 2 and 3, then the seven counters big-endian from byte 4 through
    // byte 31.
    SetBe16(p.data() + 2, position);
    for (std::size_t i = 0; i < counters.size(); ++i) SetBe32(p.data() + 4 + 4 * i, counters[i]);
    // The reset comes after the values were copied into the reply, so the reply still shows them.
    if (found && reset) accounting_[slot] = {};
    link_.SendReply(source, cmd::kAccountingData, p);
}

// A slot keeps its counters only when it holds a target both before and after, with the same
// partner and phone. A slot that was emptied, newly filled, or given a different phone number
// starts at zero.
void Line::ResetCountersOfReplacedTargets(const Table<Target>& before, const Table<Target>& after) {
    for (std::size_t slot = 0; slot < kTargetLimit; ++slot) {
        const Target* was = slot < before.size() && before[slot] ? &*before[slot] : nullptr;
        const Target* will = slot < after.size() && after[slot] ? &*after[slot] : nullptr;
        if (was == nullptr || will == nullptr || was->partner != will->partner || was->phone != will->phone)
            accounting_[slot] = {};
    }
}

}  // namespace kaldex::sim
