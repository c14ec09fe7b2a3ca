// Finding the routers on the LAN: the broadcast scan and the overview scan.

#include "protocol/discovery.h"

#include <utility>

namespace kaldex {

// Sends Scan to the scan address now and at ticks 1 and 2. At tick 3 it hands the stored function
// one EndOfScan record; answers in between reach it through OnScanReply.
void RouterDiscovery::ScanRouters(ScanReplyFn reply) {
    if (!core_.MayStartNow(Procedure::ScanRouters)) return;
    scanReply_ = std::move(reply);
    core_.Send(core_.ScanAddress(), Command::Scan, nullptr, 0, false);
    auto again = [this] { core_.Send(core_.ScanAddress(), Command::Scan, nullptr, 0, false); };
    core_.Endpoint().ArmTimer(again, 1);
    core_.Endpoint().ArmTimer(again, 2);
    core_.Endpoint().ArmTimer(
        [this] {
            // Taking the function out before calling it lets the callback start a fresh scan
            // without that scan's function being cleared afterwards.
            ScanReplyFn done = std::move(scanReply_);
            scanReply_ = nullptr;
            if (done) done(RouterDescriptor{ScanKind::EndOfScan, 0, {}, 0});
        },
        3);
}

void RouterDiscovery::LookUpRouter(Ipv4Value address, ScanReplyFn reply) {
    // A zero address is ignored. The look-up is admitted in the same states as a broadcast scan.
    if (address == 0 || !core_.MayStartNow(Procedure::ScanRouters)) return;
    // Cancelling the earlier look-up's timers keeps its repeats and end from acting on this one.
    // Its function is then replaced without an end report.
    for (int& slot : lookUpTimers_) {
        core_.Endpoint().CancelTimer(slot);
        slot = -1;
    }
    lookUpReply_ = std::move(reply);
    lookUpAddress_ = address;
    core_.Send(address, Command::Scan, nullptr, 0, false);
    // Repeats go at ticks 1 and 2. Each clears its slot when it fires, so a slot holds only an
    // armed timer.
    for (int i = 0; i < 2; ++i)
        lookUpTimers_[i] = core_.Endpoint().ArmTimer(
            [this, i] {
                lookUpTimers_[i] = -1;
                // Once a log-in has begun its answer would be a protocol error.
                if (core_.State() == ProtocolState::Idle) core_.Send(lookUpAddress_, Command::Scan, nullptr, 0, false);
            },
            i + 1);
    // With no matching answer by tick 3, the look-up reports only EndOfScan.
    lookUpTimers_[2] = core_.Endpoint().ArmTimer(
        [this] {
            lookUpTimers_[2] = -1;
            EndLookUp(RouterDescriptor{ScanKind::EndOfScan, 0, {}, 0});
        },
        3);
}

void RouterDiscovery::EndLookUp(const RouterDescriptor& answer) {
    for (int& slot : lookUpTimers_) {
        core_.Endpoint().CancelTimer(slot);
        slot = -1;
    }
    // State is reset before the callback runs, so the callback may start a new look-up.
    ScanReplyFn done = std::move(lookUpReply_);
    lookUpReply_ = nullptr;
    lookUpAddress_ = 0;
    if (!done) return;
    // A real answer is passed on first and then the end. The timer's EndOfScan yields the end
    // alone.
    if (answer.kind == ScanKind::RouterAnswered) done(answer);
    done(RouterDescriptor{ScanKind::EndOfScan, 0, {}, 0});
}

void RouterDiscovery::ScanOverview(OverviewFn reply) {
    if (!core_.MayStartNow(Procedure::ScanOverview)) return;
    // The timers of an earlier scan would send its second query and end this one early.
    EndOverviewScan();
    overviewReply_ = std::move(reply);
    core_.Send(core_.ScanAddress(), Command::OverviewScan, nullptr, 0, false);
    // The second query goes at tick 1 and the end record at tick 2, one tick sooner than a router
    // scan ends.
    overviewTimers_[0] = core_.Endpoint().ArmTimer(
        [this] {
            overviewTimers_[0] = -1;
            core_.Send(core_.ScanAddress(), Command::OverviewScan, nullptr, 0, false);
        },
        1);
    overviewTimers_[1] = core_.Endpoint().ArmTimer(
        [this] {
            overviewTimers_[1] = -1;
            OverviewFn done = std::move(overviewReply_);
            overviewReply_ = nullptr;
            if (done) {
                OverviewRecord end;
                end.kind = ScanKind::EndOfScan;
                done(end);
            }
        },
        2);
}

void RouterDiscovery::EndOverviewScan() {
    // A recorded slot has not fired yet, so it still holds our timer.
    for (int& slot : overviewTimers_) {
        core_.Endpoint().CancelTimer(slot);
        slot = -1;
    }
    overviewReply_ = nullptr;
}

void RouterDiscovery::Restart() {
    // Drops every pending callback, so nothing from before the restart reaches its caller.
    scanReply_ = nullptr;
    overviewReply_ = nullptr;
    lookUpReply_ = nullptr;
    lookUpAddress_ = 0;
    // The endpoint has emptied its timer table.
    overviewTimers_[0] = overviewTimers_[1] = -1;
    for (int& slot : lookUpTimers_) slot = -1;
}

int RouterDiscovery::OnDatagram(Command command, Ipv4Value source, std::uint16_t, const PayloadReader& payload) {
    // The admission table routes only ScanReply and OverviewReply here, so anything else is an
    // overview reply.
    return command == Command::ScanReply ? OnScanReply(payload) : OnOverviewReply(source, payload);
}

int RouterDiscovery::OnScanReply(const PayloadReader& p) {
    // A reply shorter than the minimum returns kMalformed and reaches no callback.
    if (p.Length() < wire::kScanReplyMin) return kMalformed;
    RouterDescriptor d;
    d.kind = ScanKind::RouterAnswered;
    for (std::size_t i = 0; i < d.hardwareAddress.size(); ++i)
        d.hardwareAddress[i] = p.U8(wire::scan_reply::kHardwareAddress + i);
    d.address = p.U32(wire::scan_reply::kAddress);
    d.holder = p.U32(wire::scan_reply::kHolder);

    // Idle, or a download waits for the loader or the restarted router.
    if (core_.State() != ProtocolState::Idle) return downloadWatch_ ? downloadWatch_(d) : kNotExpected;
    // A copy: the function may start another scan and replace itself.
    if (ScanReplyFn reply = scanReply_) reply(d);
    // A broadcast scan and a look-up can run together. The look-up ends only when the answering
    // address matches the one sought.
    if (lookUpReply_ && d.address == lookUpAddress_) EndLookUp(d);
    return 0;
}

int RouterDiscovery::OnOverviewReply(Ipv4Value source, const PayloadReader& p) {
    if (p.Length() < wire::kOverviewReplyMin) return kMalformed;
    OverviewRecord r;
    r.kind = ScanKind::RouterAnswered;
    r.source = source;
    namespace at = wire::overview_reply;
    for (int c = 0; c < 2; ++c) {
        const std::size_t base = at::kChannel[c];
        r.channel[c].state = p.U8(base + at::kChannelState);
        r.channel[c].partner = p.U32(base + at::kChannelPartner);
        r.channel[c].phoneNumber = p.Text(base + at::kChannelPhoneNumber, wire::kPhoneField);
    }
    // Replies of 52 to 63 bytes leave the D channel, line type and firmware at 0, 0 and empty.
    if (p.Length() >= wire::kOverviewReplyDetails) {
        r.dChannel = p.U8(at::kDChannel);
        r.lineType = p.U8(at::kLineType);
        r.firmware = p.Text(at::kFirmware, wire::kFirmwareField);
    }
    // The callback runs on a copy, so it may end or restart the overview scan meanwhile. Without a
    // callback the reply is still consumed.
    if (OverviewFn reply = overviewReply_) reply(r);
    return 0;
}

}  // namespace kaldex
