/*
 * Implements a router's datagram dispatch and mode changes. OnDatagram reads the 16-bit command
 * and sequence, gives acknowledgements to the WorkstationLink, and filters by mode and by
 * broadcast. Numbered requests pass the link's repeat detection before Handle routes them. Scans,
 * log-in and log-out go through for any sender; table, line and reset commands go through only for
 * the logged-in holder. The mode moves Running, Resetting, Loader, Restarting, Running on host
 * timers kept in modeTimer_, and Activate puts the flash's tables and address to use at log-out
 * and after a restart.
 */
#include "sim/router.h"

#include <cstring>

namespace kaldex::sim {

namespace {

// A command counts as an acknowledgement when its high byte is 0xFF, so 0xFF01 is one and 0x0101
// is not.
bool IsAckClass(std::uint16_t command) { return (command & 0xFF00u) == 0xFF00u; }

}  // namespace

// Members are built in declaration order, and each part is handed references to earlier ones, so
// the member order in router.h must not change.
Router::Router(RouterHost& host, RouterFlash flash, Address boundAddress)
    : host_(host),
      bound_(boundAddress),
      link_(*this, host),
      flash_(*this, host, link_, std::move(flash)),
      login_(host, link_, flash_),
      line_(*this, host, link_, login_, flash_),
      loader_(*this, host, link_, flash_, [this] { Restart(); }) {
    // Starts from the flash's setting; SetOutstanding can later change it for this run only.
    link_.SetOutstanding(flash_.Contents().outstanding);
}

// Cancelled so that no timer callback runs on a destroyed Router.
Router::~Router() {
    host_.Cancel(tick_);
    host_.Cancel(modeTimer_);
}

std::string Router::Label() const { return Dotted(bound_); }

// Cancelling first keeps a second Boot from starting a second tick chain.
void Router::Boot() {
    host_.Cancel(tick_);
    tick_ = host_.Schedule(host_.Timing().tick, [this] { Tick(); });
}

// Rescheduling before the work keeps tick_ holding a live id for the destructor. The line only
// advances while the router is Running.
void Router::Tick() {
    tick_ = host_.Schedule(host_.Timing().tick, [this] { Tick(); });
    if (mode_ == Mode::Running) line_.Tick();
}

void Router::OnDatagram(Address source, std::span<const std::uint8_t> datagram, bool broadcast) {
    if (datagram.size() < kHeader) return;
    const std::uint16_t command = Be16(datagram.data());
    const std::uint16_t sequence = Be16(datagram.data() + 2);
    const std::span<const std::uint8_t> payload = datagram.subspan(kHeader);
    // Acknowledgements reach the link in every mode, even while resetting; broadcast ones are
    // dropped.
    if (IsAckClass(command)) {
        if (!broadcast) link_.OnAck(source, payload);
        return;
    }
    switch (mode_) {
    case Mode::Resetting:
    case Mode::Restarting: return;  // busy restarting: deaf
    case Mode::Loader:
        // ScanReply leaves the address fields zero outside Running, so the loader answers scans
        // with address 0. The loader gets the whole datagram, header included.
        if (command == cmd::kScan)
            ScanReply(source);
        else
            loader_.OnDatagram(source, command, sequence, datagram);
        return;
    case Mode::Running: break;
    }
    if (broadcast) {
        // Only the scans are meant for every router.
        if (command == cmd::kScan) ScanReply(source);
        if (command == cmd::kOverviewScan) OverviewReply(source);
        return;
    }
    // Sequence 0 marks an unnumbered request, which skips repeat detection and goes straight to
    // Handle.
    if (sequence != 0) {
        switch (link_.Receive(source, sequence, datagram)) {
        case WorkstationLink::Arrival::Unanswered:
            Note(CommandName(command) + " from " + Dotted(source) + " ignored (no acknowledgements)");
            return;
        case WorkstationLink::Arrival::Repeat:
            // Our acknowledgement went astray; the reply may have too.
            link_.ResendReply(source);
            return;
        case WorkstationLink::Arrival::New: break;
        }
    }
    Handle(source, command, payload);
}

// The first switch holds the commands any sender may use; loader commands are ignored while
// running. A Holder of 0 means nobody is logged in, so every later command is refused then.
void Router::Handle(Address source, std::uint16_t command, std::span<const std::uint8_t> payload) {
    switch (command) {
    case cmd::kScan: ScanReply(source); return;
    case cmd::kOverviewScan: OverviewReply(source); return;
    case cmd::kOpenRequest: login_.OpenRequest(source); return;
    case cmd::kPasswordAnswer: login_.PasswordAnswer(source, payload); return;
    case cmd::kClose: LogOut(source, payload); return;
    case cmd::kLoaderStart:
    case cmd::kFirmwareBlock:
    case cmd::kFirmwareEnd: return;  // for the loader only
    default: break;
    }
    if (login_.Holder() == 0 || source != login_.Holder()) {
        Note(CommandName(command) + " from " + Dotted(source) + ", which is not logged in; ignored");
        return;
    }
    switch (command) {
    case cmd::kReadEntry: flash_.ReadEntry(source, payload); return;
    case cmd::kWriteEntry: flash_.WriteEntry(source, payload); return;
    case cmd::kWriteSettings: flash_.WriteSettings(source, payload); return;
    case cmd::kSetPassword: flash_.SetPassword(source, payload); return;
    case cmd::kReadAccounting: line_.ReadAccounting(source, payload); return;
    case cmd::kStatusOn:
        login_.SetStatusOn(true);
        line_.ReportStatus();
        return;
    case cmd::kStatusOff: login_.SetStatusOn(false); return;
    case cmd::kConnect:
        // Needs three bytes; Dial gets the big-endian value at bytes 1 and 2.
        if (payload.size() >= 3) line_.Dial(Be16(payload.data() + 1));
        return;
    case cmd::kDisconnect:
        if (!payload.empty()) line_.HangUp(payload[0]);
        return;
    case cmd::kResetToLoader: ResetToLoader(); return;
    default: Note("unknown command " + CommandName(command) + " from " + Dotted(source)); return;
    }
}

// Sequence and log-in memory are forgotten for any sender. Only the holder's log-out also drops
// its pending reply and ends the session with activation.
void Router::LogOut(Address source, std::span<const std::uint8_t> payload) {
    // A new log-in numbers from 1 again.
    link_.Forget(source);
    login_.Forget(source);
    if (source != login_.Holder()) return;
    if (payload.size() >= 2)
        Note("log-out of " + Dotted(source) + " with error code " + std::to_string(Be16(payload.data())));
    link_.DropReply(source);
    EndSession(true);
}

// The reset paths pass false, so tables changed in the flash are not put to use before the loader.
void Router::EndSession(bool activate) {
    login_.End();
    if (activate) Activate();
}

// Counters are reset before flash_.Activate, because the comparison needs the old active targets
// next to the new flash contents.
void Router::Activate() {
    line_.ResetCountersOfReplacedTargets(flash_.ActiveTargets(), flash_.Contents().targets);
    flash_.Activate();
    const Address address = flash_.Contents().address;
    if (address != bound_) {
        const Address from = bound_;
        if (host_.Move(*this, address))
            Note("moved from " + Dotted(from) + " to " + Dotted(address));
        else {
            // Kept in the flash, it would be tried again at every start.
            Note("cannot serve at " + Dotted(address) + "; stays at " + Dotted(bound_));
            // The flash is rewritten with the bound address and stored, so the state file matches
            // where the router serves.
            RouterFlash kept = flash_.Contents();
            kept.address = bound_;
            flash_.Replace(std::move(kept));
            host_.Store(*this);
        }
    }
}

// 16 bytes: hardware address at 2 to 7, bound address at 8 to 11 and exclusive workstation at 12
// to 15, both big-endian.
void Router::ScanReply(Address to) {
    const RouterFlash& flash = flash_.Contents();
    Bytes p(16, 0);
    std::memcpy(p.data() + 2, flash.hardware.data(), flash.hardware.size());
    if (mode_ == Mode::Running) {
        SetBe32(p.data() + 8, bound_);
        SetBe32(p.data() + 12, flash.exclusive);
    }
    link_.SendUnnumbered(to, cmd::kScanReply, p);
}

// Each channel takes 25 bytes: state, a 4-byte partner and a 20-byte phone, at 2 and at 27. That
// ends at 52, where the D channel, line type and the 10-byte firmware text (54 to 63) follow.
void Router::OverviewReply(Address to) {
    if (!answersOverview_) return;
    const RouterFlash& flash = flash_.Contents();
    Bytes p(64, 0);
    for (int c = 0; c < 2; ++c) {
        const ChannelState& channel = line_.Channel(c);
        const std::size_t base = c == 0 ? 2 : 27;
        p[base] = channel.state;
        SetBe32(p.data() + base + 1, channel.partner);
        SetText(p.data() + base + 5, kPhoneWidth, channel.phone);
    }
    p[52] = flash.dChannel;
    p[53] = flash.lineType;
    SetText(p.data() + 54, kFirmwareWidth, flash.firmware);
    link_.SendUnnumbered(to, cmd::kOverviewReply, p);
}

// --- modes ------------------------------------------------------------------------

void Router::ResetToLoader() {
    // The router is deaf from here until the timer fires, after resetToLoader ms (2000 by
    // default).
    EndSession(false);
    link_.DropAllReplies();
    mode_ = Mode::Resetting;
    line_.DropCalls();
    host_.Cancel(modeTimer_);
    modeTimer_ = host_.Schedule(host_.Timing().resetToLoader, [this] {
        modeTimer_ = 0;
        EnterLoader();
    });
}

void Router::EnterLoader() {
    // Being public, this may be called directly; cancelling modeTimer_ keeps a pending reset from
    // entering the loader a second time. Every workstation is forgotten, so numbering starts
    // again.
    EndSession(false);
    link_.DropAllReplies();
    link_.ForgetAll();
    login_.ForgetAll();
    line_.DropCalls();
    host_.Cancel(modeTimer_);
    modeTimer_ = 0;
    mode_ = Mode::Loader;
    loader_.Reset();
    Note("in the loader");
}

void Router::Restart() {
    // Reached through the loader's callback once an image is accepted; the router is deaf for
    // restart ms (1500 by default).
    mode_ = Mode::Restarting;
    Note("firmware " + flash_.Contents().firmware + " accepted; restarting");
    host_.Cancel(modeTimer_);
    modeTimer_ = host_.Schedule(host_.Timing().restart, [this] {
        modeTimer_ = 0;
        Restarted();
    });
}

void Router::Restarted() {
    mode_ = Mode::Running;
    // Ends any session first, then puts the flash to use. TakePeer gives 0 when no workstation
    // loaded an image, and then no unasked ScanReply is sent.
    login_.End();
    Activate();
    // Unasked, so that the workstation that loaded us knows we are back.
    if (const Address peer = loader_.TakePeer(); peer != 0) ScanReply(peer);
}

}  // namespace kaldex::sim
