#include "sim/router.h"

#include <algorithm>
#include <cstring>

#include "sim/firmware.h"

namespace kaldex::sim {

namespace {

constexpr std::size_t kFirmwareBlockData = 500;
constexpr std::uint16_t kCauseNormalClearing = 16;

bool IsAckClass(std::uint16_t command) { return (command & 0xFF00u) == 0xFF00u; }

// Table limits and entry sizes by table identifier.
std::size_t EntrySize(std::uint8_t table) {
    switch (table) {
        case kTargetTableId: return kTargetEntrySize;
        case kRouteTableId: return kRouteEntrySize;
        case kFilterTableId: return kFilterEntrySize;
        default: return 0;
    }
}

}  // namespace

Router::Router(RouterHost& host, RouterFlash flash, Address boundAddress)
    : host_(host), flash_(std::move(flash)), bound_(boundAddress) {
    activeTargets_ = flash_.targets;
    activeRoutes_ = flash_.routes;
    activeFilters_ = flash_.filters;
}

Router::~Router() {
    host_.Cancel(tick_);
    host_.Cancel(modeTimer_);
    host_.Cancel(settleTimer_);
    for (ChannelState& c : channels_) host_.Cancel(c.timer);
    for (auto& [to, p] : pending_) host_.Cancel(p.timer);
}

std::string Router::Label() const { return Dotted(bound_); }

void Router::Boot() {
    host_.Cancel(tick_);
    tick_ = host_.Schedule(host_.Timing().tick, [this] { Tick(); });
}

// --- transport ----------------------------------------------------------------

void Router::SendAck(Address to, std::uint16_t sequence) {
    Bytes datagram(kHeader + 2, 0);
    SetBe16(datagram.data(), cmd::kAck);
    SetBe16(datagram.data() + kHeader, sequence);
    host_.Send(*this, to, std::move(datagram));
}

void Router::SendUnnumbered(Address to, std::uint16_t command, const Bytes& payload) {
    host_.Send(*this, to, Datagram(command, 0, payload));
}

std::uint16_t Router::SendReply(Address to, std::uint16_t command, const Bytes& payload) {
    if (++sequence_ == 0) sequence_ = 1;
    DropPending(to);
    Pending& p = pending_[to];
    p.datagram = Datagram(command, sequence_, payload);
    p.sequence = sequence_;
    p.sends = 1;
    host_.Send(*this, to, p.datagram);
    p.timer = host_.Schedule(host_.Timing().replyRepeat, [this, to] { RepeatReply(to); });
    return sequence_;
}

void Router::RepeatReply(Address to) {
    const auto it = pending_.find(to);
    if (it == pending_.end()) return;
    Pending& p = it->second;
    p.timer = 0;
    if (p.sends >= host_.Timing().replySends) {
        Note("no acknowledgement from " + Dotted(to) + " for " +
             CommandName(Be16(p.datagram.data())) + "; given up");
        pending_.erase(it);
        return;
    }
    ++p.sends;
    host_.Send(*this, to, p.datagram);
    p.timer = host_.Schedule(host_.Timing().replyRepeat, [this, to] { RepeatReply(to); });
}

void Router::DropPending(Address to) {
    const auto it = pending_.find(to);
    if (it == pending_.end()) return;
    host_.Cancel(it->second.timer);
    pending_.erase(it);
}

void Router::ClearPending() {
    for (auto& [to, p] : pending_) host_.Cancel(p.timer);
    pending_.clear();
}

void Router::OnAck(Address source, std::span<const std::uint8_t> payload) {
    if (payload.size() < 2) return;
    const auto it = pending_.find(source);
    if (it == pending_.end() || it->second.sequence != Be16(payload.data())) return;
    DropPending(source);
    // A later request with the same number and bytes is a new one.
    if (const auto last = last_.find(source); last != last_.end()) last->second.answered = true;
}

bool Router::IsRepeat(Address source, std::span<const std::uint8_t> datagram) {
    const std::int64_t now = host_.NowMs();
    LastRequest& last = last_[source];
    if (!last.datagram.empty() && !last.answered && now - last.at < host_.Timing().repeatWindow &&
        std::equal(datagram.begin(), datagram.end(), last.datagram.begin(), last.datagram.end()))
        return true;
    last.datagram.assign(datagram.begin(), datagram.end());
    last.at = now;
    last.answered = false;
    return false;
}

void Router::OnDatagram(Address source, std::span<const std::uint8_t> datagram, bool broadcast) {
    if (datagram.size() < kHeader) return;
    const std::uint16_t command = Be16(datagram.data());
    const std::uint16_t sequence = Be16(datagram.data() + 2);
    const std::span<const std::uint8_t> payload = datagram.subspan(kHeader);
    if (IsAckClass(command)) {
        if (!broadcast) OnAck(source, payload);
        return;
    }
    switch (mode_) {
        case Mode::Resetting:
        case Mode::Restarting:
            return;  // busy restarting: deaf
        case Mode::Loader:
            LoaderDatagram(source, command, sequence, datagram);
            return;
        case Mode::Running:
            break;
    }
    if (broadcast) {
        // Only the scans are meant for every router.
        if (command == cmd::kScan) ScanReply(source);
        if (command == cmd::kOverviewScan) OverviewReply(source);
        return;
    }
    if (sequence != 0) {
        if (host_.Faults().noAck) {
            Note(CommandName(command) + " from " + Dotted(source) + " ignored (no acknowledgements)");
            return;
        }
        SendAck(source, sequence);
        if (IsRepeat(source, datagram)) {
            // Our acknowledgement went astray; the reply may have too.
            const auto it = pending_.find(source);
            if (it != pending_.end()) {
                host_.Cancel(it->second.timer);
                it->second.sends = 0;
                RepeatReply(source);
            }
            return;
        }
        // The workstation asks again only after the reply has reached it.
        DropPending(source);
    }
    Handle(source, command, sequence, payload);
}

// --- running firmware -----------------------------------------------------------

void Router::Handle(Address source, std::uint16_t command, std::uint16_t,
                    std::span<const std::uint8_t> payload) {
    switch (command) {
        case cmd::kScan: ScanReply(source); return;
        case cmd::kOverviewScan: OverviewReply(source); return;
        case cmd::kOpenRequest: OpenRequest(source); return;
        case cmd::kPasswordAnswer: PasswordAnswer(source, payload); return;
        case cmd::kClose:
            // A new log-in numbers from 1 again.
            last_.erase(source);
            challenges_.erase(source);
            if (source == holder_) {
                if (payload.size() >= 2)
                    Note("log-out of " + Dotted(source) + " with error code " +
                         std::to_string(Be16(payload.data())));
                DropPending(source);
                EndSession(true);
            }
            return;
        case cmd::kLoaderStart:
        case cmd::kFirmwareBlock:
        case cmd::kFirmwareEnd:
            return;  // for the loader only
        default:
            break;
    }
    if (holder_ == 0 || source != holder_) {
        Note(CommandName(command) + " from " + Dotted(source) + ", which is not logged in; ignored");
        return;
    }
    switch (command) {
        case cmd::kReadEntry: ReadEntry(source, payload); return;
        case cmd::kWriteEntry: WriteEntry(source, payload); return;
        case cmd::kWriteSettings: WriteSettings(source, payload); return;
        case cmd::kSetPassword: SetPassword(source, payload); return;
        case cmd::kReadAccounting: ReadAccounting(source, payload); return;
        case cmd::kStatusOn:
            statusOn_ = true;
            StatusReport();
            return;
        case cmd::kStatusOff: statusOn_ = false; return;
        case cmd::kConnect:
            if (payload.size() >= 3) Dial(Be16(payload.data() + 1));
            return;
        case cmd::kDisconnect:
            if (!payload.empty()) HangUp(payload[0]);
            return;
        case cmd::kResetToLoader: {
            EndSession(false);
            ClearPending();
            mode_ = Mode::Resetting;
            for (int c = 0; c < 2; ++c) ClearChannel(c);
            host_.Cancel(modeTimer_);
            modeTimer_ = host_.Schedule(host_.Timing().resetToLoader, [this] {
                modeTimer_ = 0;
                EnterLoader();
            });
            return;
        }
        default:
            Note("unknown command " + CommandName(command) + " from " + Dotted(source));
            return;
    }
}

void Router::OpenRequest(Address source) {
    if (holder_ != 0 && holder_ != source) return Refuse(source, kRefusedBusy, holder_);
    if (flash_.exclusive != 0 && flash_.exclusive != source) return Refuse(source, kRefusedNotAllowed);
    // The same workstation again without having logged out (it was
    // restarted): it starts over. Changes wait for a proper log-out, so that
    // this answer still comes from the address it was asked at.
    if (holder_ == source) EndSession(false);
    if (flash_.password.empty()) return Accept(source);
    ChallengeAsked challenge;
    challenge.value = static_cast<std::uint16_t>(host_.Random());
    Bytes payload(2);
    SetBe16(payload.data(), challenge.value);
    challenge.sequence = SendReply(source, cmd::kChallenge, payload);
    challenge.at = host_.NowMs();
    challenges_[source] = challenge;
}

void Router::PasswordAnswer(Address source, std::span<const std::uint8_t> payload) {
    const auto it = challenges_.find(source);
    if (it == challenges_.end()) return Refuse(source, kRefusedGeneral);
    const ChallengeAsked challenge = it->second;
    challenges_.erase(it);
    if (host_.NowMs() - challenge.at > host_.Timing().challengeValid)
        return Refuse(source, kRefusedTimeout);
    if (payload.size() < 2 + kPasswordWidth) return Refuse(source, kRefusedGeneral);
    if (Be16(payload.data()) != challenge.sequence ||
        Unscramble(payload.data() + 2, challenge.value) != PaddedPassword(flash_.password))
        return Refuse(source, kRefusedWrongPassword);
    // Someone else may have come in while the password was being typed.
    if (holder_ != 0 && holder_ != source) return Refuse(source, kRefusedBusy, holder_);
    if (flash_.exclusive != 0 && flash_.exclusive != source) return Refuse(source, kRefusedNotAllowed);
    Accept(source);
}

void Router::Accept(Address source) {
    holder_ = source;
    statusOn_ = false;
    Bytes p(44, 0);
    SetBe16(p.data() + 2, static_cast<std::uint32_t>(flash_.targets.size()));
    SetBe16(p.data() + 4, static_cast<std::uint32_t>(flash_.routes.size()));
    SetBe16(p.data() + 6, static_cast<std::uint32_t>(flash_.filters.size()));
    SetBe32(p.data() + 8, flash_.netmask);
    SetText(p.data() + 12, kPhoneWidth, flash_.phone);
    p[32] = flash_.dChannel;
    p[33] = flash_.lineType;
    SetText(p.data() + 34, kFirmwareWidth, flash_.firmware);
    SendReply(source, cmd::kOpenAccepted, p);
}

void Router::Refuse(Address source, std::uint16_t reason, Address holder) {
    Bytes p(holder != 0 ? 8 : 4, 0);
    SetBe16(p.data() + 2, reason);
    if (holder != 0) SetBe32(p.data() + 4, holder);
    SendReply(source, cmd::kOpenRefused, p);
}

void Router::EndSession(bool activate) {
    holder_ = 0;
    statusOn_ = false;
    if (activate) Activate();
}

void Router::Activate() {
    // Counters belong to a target; a slot that now holds another one starts at zero.
    for (std::size_t slot = 0; slot < kTargetLimit; ++slot) {
        const Target* before = slot < activeTargets_.size() && activeTargets_[slot] ? &*activeTargets_[slot] : nullptr;
        const Target* after = slot < flash_.targets.size() && flash_.targets[slot] ? &*flash_.targets[slot] : nullptr;
        if (before == nullptr || after == nullptr || before->partner != after->partner ||
            before->phone != after->phone)
            accounting_[slot] = {};
    }
    activeTargets_ = flash_.targets;
    activeRoutes_ = flash_.routes;
    activeFilters_ = flash_.filters;
    if (flash_.address != bound_) {
        const Address from = bound_;
        if (host_.Move(*this, flash_.address))
            Note("moved from " + Dotted(from) + " to " + Dotted(flash_.address));
        else
            Note("cannot serve at " + Dotted(flash_.address) + "; stays at " + Dotted(bound_));
    }
}

void Router::ReadEntry(Address source, std::span<const std::uint8_t> payload) {
    if (payload.size() < 3) return Note("short ReadEntry ignored");
    const std::uint8_t table = payload[0];
    const std::uint16_t index = Be16(payload.data() + 1);
    Bytes p(5, 0);
    p[2] = table;
    SetBe16(p.data() + 3, index);
    auto append = [&](std::size_t size, auto encode) {
        p.resize(5 + size);
        encode(p.data() + 5);
    };
    switch (table) {
        case kTargetTableId:
            if (index < flash_.targets.size() && flash_.targets[index])
                append(kTargetEntrySize, [&](std::uint8_t* out) { EncodeTarget(*flash_.targets[index], out); });
            break;
        case kRouteTableId:
            if (index < flash_.routes.size() && flash_.routes[index])
                append(kRouteEntrySize, [&](std::uint8_t* out) { EncodeRoute(*flash_.routes[index], out); });
            break;
        case kFilterTableId:
            if (index < flash_.filters.size() && flash_.filters[index])
                append(kFilterEntrySize, [&](std::uint8_t* out) { EncodeFilter(*flash_.filters[index], out); });
            break;
        default:
            break;  // no such table: nothing at any index
    }
    SendReply(source, cmd::kEntryData, p);
}

void Router::WriteEntry(Address source, std::span<const std::uint8_t> payload) {
    if (payload.size() < 3) return Note("short WriteEntry ignored");
    const std::uint8_t table = payload[0];
    const std::uint16_t index = Be16(payload.data() + 1);
    const std::size_t length = payload.size() - 3;
    const std::uint8_t* entry = payload.data() + 3;
    const std::size_t size = EntrySize(table);
    std::uint16_t result = kResultOk;
    const std::size_t limit = table == kTargetTableId  ? flash_.TargetCapacity()
                              : table == kRouteTableId ? kRouteLimit
                                                       : kFilterLimit;
    if (size == 0 || (length != 0 && length != size)) {
        result = kResultMalformed;
    } else if (length != 0 && index >= limit) {
        result = kResultOutsideTable;
    } else if (host_.Faults().flashFail) {
        result = kResultFlashFailed;
    } else {
        // No bytes after the index: the entry there is deleted, the others stay.
        switch (table) {
            case kTargetTableId:
                PutEntry(flash_.targets, index, length ? std::optional<Target>(DecodeTarget(entry)) : std::nullopt);
                break;
            case kRouteTableId:
                PutEntry(flash_.routes, index, length ? std::optional<Route>(DecodeRoute(entry)) : std::nullopt);
                break;
            default:
                PutEntry(flash_.filters, index, length ? std::optional<Filter>(DecodeFilter(entry)) : std::nullopt);
                break;
        }
        host_.Store(*this);
    }
    Bytes p(7, 0);
    p[2] = table;
    SetBe16(p.data() + 3, index);
    SetBe16(p.data() + 5, result);
    SendReply(source, cmd::kWriteEntryResult, p);
}

void Router::WriteSettings(Address source, std::span<const std::uint8_t> payload) {
    std::uint16_t result = kResultOk;
    const Address address = payload.size() >= 29 ? Be32(payload.data()) : 0;
    if (payload.size() < 29 || address == 0 || address == 0xFFFFFFFFu) {
        result = kResultMalformed;
    } else if (host_.Faults().flashFail) {
        result = kResultFlashFailed;
    } else {
        // The new address is taken up at log-out.
        flash_.address = address;
        flash_.netmask = Be32(payload.data() + 4);
        flash_.phone = FieldText(std::string_view(reinterpret_cast<const char*>(payload.data() + 8), kPhoneWidth),
                                 kPhoneWidth);
        flash_.lineType = payload[28];
        host_.Store(*this);
    }
    Bytes p(4, 0);
    SetBe16(p.data() + 2, result);
    SendReply(source, cmd::kWriteSettingsResult, p);
}

void Router::SetPassword(Address source, std::span<const std::uint8_t> payload) {
    std::uint16_t result = kResultOk;
    if (payload.size() < 3 + 2 * kPasswordWidth) {
        result = kResultMalformed;
    } else {
        const std::uint16_t key = Be16(payload.data());
        const auto fresh = Unscramble(payload.data() + 3, key);
        const auto current = Unscramble(payload.data() + 3 + kPasswordWidth, key);
        if (current != PaddedPassword(flash_.password)) {
            result = kResultWrongPassword;
        } else if (host_.Faults().flashFail) {
            result = kResultFlashFailed;
        } else {
            flash_.password = FieldText(std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()),
                                        kPasswordWidth);
            flash_.exclusive = payload[2] != 0 ? source : 0;
            host_.Store(*this);
        }
    }
    Bytes p(4, 0);
    SetBe16(p.data() + 2, result);
    SendReply(source, cmd::kSetPasswordResult, p);
}

void Router::ReadAccounting(Address source, std::span<const std::uint8_t> payload) {
    if (payload.size() < 3) return Note("short ReadAccounting ignored");
    const bool reset = payload[0] == 0xFF;
    const std::uint16_t position = Be16(payload.data() + 1);
    // The workstation counts the targets it read, not their indexes.
    std::size_t slot = 0;
    Counters counters{};
    const bool found = NthPresent(flash_.targets, position, &slot) != nullptr;
    if (found) counters = accounting_[slot];
    Bytes p(32, 0);
    SetBe16(p.data() + 2, position);
    for (std::size_t i = 0; i < counters.size(); ++i) SetBe32(p.data() + 4 + 4 * i, counters[i]);
    if (found && reset) accounting_[slot] = {};
    SendReply(source, cmd::kAccountingData, p);
}

void Router::ScanReply(Address to) {
    Bytes p(16, 0);
    std::memcpy(p.data() + 2, flash_.hardware.data(), flash_.hardware.size());
    if (mode_ == Mode::Running) {
        SetBe32(p.data() + 8, bound_);
        SetBe32(p.data() + 12, flash_.exclusive);
    }
    SendUnnumbered(to, cmd::kScanReply, p);
}

void Router::OverviewReply(Address to) {
    Bytes p(64, 0);
    for (int c = 0; c < 2; ++c) {
        const std::size_t base = c == 0 ? 2 : 27;
        p[base] = channels_[c].state;
        SetBe32(p.data() + base + 1, channels_[c].partner);
        SetText(p.data() + base + 5, kPhoneWidth, channels_[c].phone);
    }
    p[52] = flash_.dChannel;
    p[53] = flash_.lineType;
    SetText(p.data() + 54, kFirmwareWidth, flash_.firmware);
    SendUnnumbered(to, cmd::kOverviewReply, p);
}

// --- line ------------------------------------------------------------------------

void Router::Tick() {
    tick_ = host_.Schedule(host_.Timing().tick, [this] { Tick(); });
    if (mode_ != Mode::Running) return;
    for (int c = 0; c < 2; ++c) {
        ChannelState& ch = channels_[c];
        if (ch.state != 3) continue;
        ++ch.duration;
        const std::uint32_t out = 2 + host_.Random() % 40;
        const std::uint32_t in = 2 + host_.Random() % 40;
        ch.outgoingPackets += out;
        ch.incomingPackets += in;
        Counters* counters = ch.slot >= 0 ? &accounting_[static_cast<std::size_t>(ch.slot)] : nullptr;
        if (ch.duration % static_cast<std::uint32_t>(host_.Timing().chargeEvery) == 0 && !ch.incoming) {
            ++ch.chargeUnits;
            if (counters) ++(*counters)[0];
        }
        if (counters) {
            (*counters)[3] += out;
            (*counters)[4] += in;
            (*counters)[5] += out * (60 + host_.Random() % 1400);
            (*counters)[6] += in * (60 + host_.Random() % 1400);
        }
        if (ch.incoming && ch.remaining > 0 && --ch.remaining == 0) HangUp(c);
    }
    if (host_.Faults().incomingCalls && !activeTargets_.empty() && host_.Random() % 20 == 0) {
        for (int c = 0; c < 2; ++c) {
            if (channels_[c].state != 0) continue;
            std::vector<std::size_t> present;
            for (std::size_t s = 0; s < activeTargets_.size(); ++s)
                if (activeTargets_[s]) present.push_back(s);
            if (!present.empty()) Answer(c, present[host_.Random() % present.size()]);
            break;
        }
    }
    if (statusOn_) StatusReport();
}

void Router::Dial(std::size_t position) {
    std::size_t slot = 0;
    if (NthPresent(flash_.targets, position, &slot) == nullptr || slot >= activeTargets_.size() ||
        !activeTargets_[slot]) {
        Note("no active connection target " + std::to_string(position) + " to dial");
        return;
    }
    int c = channels_[0].state == 0 ? 0 : channels_[1].state == 0 ? 1 : -1;
    if (c < 0) {
        Note("both B channels busy");
        return;
    }
    ChannelState& ch = StartCall(c, slot, false);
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

ChannelState& Router::StartCall(int c, std::size_t slot, bool incoming) {
    const Target& target = *activeTargets_[slot];
    ChannelState& ch = channels_[c];
    ch = ChannelState{};
    ch.partner = target.partner;
    ch.phone = target.phone;
    ch.slot = static_cast<int>(slot);
    ch.incoming = incoming;
    SetChannel(c, 1, 0);  // being set up
    return ch;
}

void Router::Answer(int c, std::size_t slot) {
    ChannelState& ch = StartCall(c, slot, true);
    ch.remaining = 10 + host_.Random() % 30;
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

void Router::HangUp(int c) {
    if (c < 0 || c > 1) return Note("no B channel " + std::to_string(c));
    ChannelState& ch = channels_[c];
    if (ch.state == 0 || ch.state >= 4) return;
    host_.Cancel(ch.timer);
    SetChannel(c, 4, kCauseNormalClearing);
    ch.timer = host_.Schedule(host_.Timing().clearStep, [this, c] {
        channels_[c].timer = 0;
        SetChannel(c, 5, kCauseNormalClearing);
        channels_[c].timer = host_.Schedule(host_.Timing().clearStep, [this, c] {
            channels_[c].timer = 0;
            ClearChannel(c);
            if (statusOn_) StatusReport();
        });
    });
}

void Router::SetChannel(int c, std::uint8_t state, std::uint16_t detail) {
    channels_[c].state = state;
    channels_[c].detail = detail;
    if (statusOn_) StatusReport();
}

void Router::ClearChannel(int c) {
    host_.Cancel(channels_[c].timer);
    channels_[c] = ChannelState{};
}

Bytes Router::StatusPayload() const {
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

void Router::StatusReport() {
    if (holder_ != 0) SendUnnumbered(holder_, cmd::kStatusReport, StatusPayload());
}

// --- loader -----------------------------------------------------------------------

void Router::EnterLoader() {
    EndSession(false);
    ClearPending();
    last_.clear();
    challenges_.clear();
    for (int c = 0; c < 2; ++c) ClearChannel(c);
    host_.Cancel(modeTimer_);
    modeTimer_ = 0;
    mode_ = Mode::Loader;
    loaderPeer_ = 0;
    image_.clear();
    blocks_.clear();
    imageTooLarge_ = false;
    Note("in the loader");
}

void Router::LoaderDatagram(Address source, std::uint16_t command, std::uint16_t sequence,
                            std::span<const std::uint8_t> datagram) {
    const std::span<const std::uint8_t> payload = datagram.subspan(kHeader);
    switch (command) {
        case cmd::kScan:
            ScanReply(source);
            return;
        case cmd::kLoaderStart:
            LoaderStart(source, payload);
            return;
        case cmd::kFirmwareBlock:
            if (sequence != 0) {
                if (host_.Faults().noAck) return;
                SendAck(source, sequence);
                if (IsRepeat(source, datagram)) return;
                DropPending(source);  // the LoaderReady has arrived
            }
            FirmwareBlock(source, payload);
            return;
        case cmd::kFirmwareEnd:
            if (source == loaderPeer_) FinishImage();
            return;
        default:
            return;  // the loader knows nothing else
    }
}

void Router::LoaderStart(Address source, std::span<const std::uint8_t> payload) {
    if (payload.size() < 10 || !std::equal(flash_.hardware.begin(), flash_.hardware.end(), payload.begin()))
        return;
    const Address address = Be32(payload.data() + 6);
    if (address == 0 || address == 0xFFFFFFFFu) return Note("LoaderStart without a usable address");
    if (address != bound_ && !host_.Move(*this, address))
        return Note("loader cannot take address " + Dotted(address));
    loaderPeer_ = source;
    last_.erase(source);  // a new transfer: its blocks are numbered afresh
    image_.clear();
    blocks_.clear();
    imageTooLarge_ = false;
    host_.Cancel(settleTimer_);
    settleTimer_ = 0;
    Bytes p(4);
    SetBe32(p.data(), address);
    SendReply(source, cmd::kLoaderReady, p);
}

void Router::FirmwareBlock(Address source, std::span<const std::uint8_t> payload) {
    if (source != loaderPeer_ || payload.size() < 4) return;
    const std::uint32_t offset = Be32(payload.data());
    const std::size_t length = payload.size() - 4;
    if (std::size_t{offset} + length > kImageMaxSize) {
        imageTooLarge_ = true;
    } else {
        if (image_.size() < offset + length) image_.resize(offset + length, 0);
        if (length != 0) std::memcpy(image_.data() + offset, payload.data() + 4, length);
        auto& known = blocks_[offset];
        known = std::max<std::uint32_t>(known, static_cast<std::uint32_t>(length));
    }
    // A short block is the last one; should FirmwareEnd be lost, finish anyway.
    if (length < kFirmwareBlockData) {
        host_.Cancel(settleTimer_);
        settleTimer_ = host_.Schedule(host_.Timing().loaderSettle, [this] {
            settleTimer_ = 0;
            FinishImage();
        });
    }
}

void Router::FinishImage() {
    host_.Cancel(settleTimer_);
    settleTimer_ = 0;
    if (mode_ != Mode::Loader || blocks_.empty()) return;
    std::string why;
    std::size_t end = 0;
    for (const auto& [offset, length] : blocks_) {
        if (offset > end) {
            why = "no block at offset " + std::to_string(end);
            break;
        }
        end = std::max<std::size_t>(end, std::size_t{offset} + length);
    }
    if (imageTooLarge_) why = "image larger than " + std::to_string(kImageMaxSize) + " bytes";
    RouterFlash loaded = flash_;
    if (why.empty()) ReadImageConfiguration(std::span(image_.data(), end), loaded, why);
    image_.clear();
    blocks_.clear();
    imageTooLarge_ = false;
    if (!why.empty()) {
        Note("firmware rejected: " + why + "; the old flash stays, the loader waits");
        return;
    }
    flash_ = std::move(loaded);
    host_.Store(*this);
    mode_ = Mode::Restarting;
    Note("firmware " + flash_.firmware + " accepted; restarting");
    host_.Cancel(modeTimer_);
    modeTimer_ = host_.Schedule(host_.Timing().restart, [this] {
        modeTimer_ = 0;
        Restarted();
    });
}

void Router::Restarted() {
    mode_ = Mode::Running;
    holder_ = 0;
    statusOn_ = false;
    Activate();
    // Unasked, so that the workstation that loaded us knows we are back.
    if (loaderPeer_ != 0) ScanReply(loaderPeer_);
    loaderPeer_ = 0;
}

}  // namespace kaldex::sim
