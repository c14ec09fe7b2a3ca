// Line status, dialling and hanging up, accounting.

#include "protocol/monitor.h"

#include <utility>

#include "transport/address.h"

namespace kaldex {

namespace {
// Connect mode byte while the status window watches the channels.
constexpr std::uint8_t kConnectMonitored = 1;

// The mode byte of a ReadAccounting request: a plain read sends 0x00, and the read-and-reset
// variant sends 0xFF.
constexpr std::uint8_t kAccountingRead = 0x00;
constexpr std::uint8_t kAccountingReadAndReset = 0xFF;
}  // namespace

// Anything other than a StatusReport goes to OnAccountingData, which refuses it with kNotExpected
// unless an accounting reply is awaited.
int LineMonitor::OnDatagram(Command command, Ipv4Value, std::uint16_t, const PayloadReader& payload) {
    return command == Command::StatusReport ? OnStatusReport(payload) : OnAccountingData(payload);
}

// Clears only the accounting request. The status callback survives, so monitoring stays on; Forget
// drops both.
void LineMonitor::ForgetRequest() {
    accountingResult_ = nullptr;
    accounting_ = AccountingContext{};
}

void LineMonitor::Forget() {
    status_ = nullptr;
    ForgetRequest();
}

void LineMonitor::StartStatus(StatusFn status, TransactionEngine::Completion acknowledged) {
    // Not during a firmware download: there is no logged-in router to ask.
    if (!core_.MayStartNow(Procedure::StartStatus)) return;
    // The callback is stored before the send, so a report that arrives right after StatusOn
    // already finds it.
    status_ = std::move(status);
    core_.Send(core_.LoggedInRouter(), Command::StatusOn, nullptr, 0, true, std::move(acknowledged));
}

void LineMonitor::StopStatus(TransactionEngine::Completion acknowledged) {
    // Cleared before the check, so reports stop reaching the window even when StatusOff cannot be
    // sent now.
    status_ = nullptr;
    if (!core_.MayStartNow(Procedure::StopStatus)) return;
    core_.Send(core_.LoggedInRouter(), Command::StatusOff, nullptr, 0, true, std::move(acknowledged));
}

void LineMonitor::ConnectTarget(std::uint16_t index, TransactionEngine::Completion acknowledged) {
    // Without a logged-in router there is nobody to ask.
    if (!core_.MayStartNow(Procedure::ConnectTarget)) return;
    PayloadWriter<wire::kConnectSize> p;
    // The mode tells the router whether the status window is watching, which depends on whether
    // StartStatus's callback is still set.
    p.U8(wire::connect::kMode, status_ ? kConnectMonitored : 0);
    p.U16(wire::connect::kIndex, index);
    core_.Send(core_.LoggedInRouter(), Command::Connect, p.Data(), p.Size(), true, std::move(acknowledged));
}

void LineMonitor::DisconnectChannel(int channel, TransactionEngine::Completion acknowledged) {
    if (!core_.MayStartNow(Procedure::DisconnectChannel)) return;
    PayloadWriter<wire::kDisconnectSize> p;
    p.U8(wire::disconnect::kChannel, static_cast<std::uint32_t>(channel));
    core_.Send(core_.LoggedInRouter(), Command::Disconnect, p.Data(), p.Size(), true, std::move(acknowledged));
}

void LineMonitor::ReadAccounting(AccountingFn result, TargetList* targets) {
    StartAccounting(std::move(result), targets, kAccountingRead);
}

void LineMonitor::ReadAndResetAccounting(AccountingFn result, TargetList* targets) {
    StartAccounting(std::move(result), targets, kAccountingReadAndReset);
}

void LineMonitor::StartAccounting(AccountingFn result, TargetList* targets, std::uint8_t mode) {
    // A null or empty list is handed straight back to the callback, without a request and without
    // asking the dispatcher whether one could start.
    if (targets == nullptr || targets->Count() == 0) {
        if (result) result(targets);
        return;
    }
    if (!core_.MayStartNow(Procedure::ReadAccounting)) return;
    accountingResult_ = std::move(result);
    // Positions start at 0. The mode is kept so that each follow-up request repeats it.
    accounting_ = AccountingContext{targets, 0, mode};
    SendAccountingRequest();
}

void LineMonitor::SendAccountingRequest() {
    PayloadWriter<wire::kTableRequestSize> p;
    p.U8(wire::read_accounting::kMode, accounting_.mode);
    p.U16(wire::read_accounting::kPosition, static_cast<std::uint32_t>(accounting_.next));
    core_.SendAwaitingReply(Command::ReadAccounting, p.Data(), p.Size(), Command::AccountingData);
}

int LineMonitor::OnAccountingData(const PayloadReader& p) {
    if (!core_.Awaiting(Command::AccountingData) || accounting_.targets == nullptr) return kNotExpected;
    if (p.Length() < wire::kAccountingDataMin) return kMalformed;
    TargetList* targets = accounting_.targets;
    // The list is addressed one higher than the position, so the reply for position 0 fills
    // element 1. A missing element skips the copy, but the read still moves on.
    if (ConnectionTarget* t = targets->ElementAt(accounting_.next + 1)) {
        // Charge units, calls out/in, packets out/in, bytes out/in.
        for (std::size_t i = 0; i < kAccountingCounterCount; ++i)
            t->accounting[i] = p.U32(wire::accounting_data::kCounters + wire::accounting_data::kCounterSize * i);
    }
    // The awaited reply is settled before the next request is sent for the following position.
    core_.ReplyArrived(Command::AccountingData);
    ++accounting_.next;
    // One request per target: with 3 targets the positions are 0, 1 and 2, and after the third
    // reply next is 3 and the read ends.
    if (accounting_.next < targets->Count()) {
        SendAccountingRequest();
        return 0;
    }
    AccountingFn done = std::move(accountingResult_);
    accountingResult_ = nullptr;
    // State is cleared before the callback, so the callback may start another accounting read.
    accounting_ = AccountingContext{};
    if (done) done(targets);
    return 0;
}

int LineMonitor::OnStatusReport(const PayloadReader& p) {
    if (!status_) return 0;  // monitoring is off: late reports are harmless
    if (p.Length() < wire::kStatusReportMin) return kMalformed;
    LineStatus s;
    // Each of the two channels has its own block, starting c * kStatusChannelBlock bytes into the
    // payload, with the same field offsets inside it.
    for (std::size_t c = 0; c < 2; ++c) {
        const std::size_t base = c * wire::kStatusChannelBlock;
        ChannelStatus& ch = s.channel[c];
        namespace at = wire::status_report;
        ch.state = p.U8(base + at::kState);
        ch.detail = p.U16(base + at::kDetail);
        ch.partner = AddressToName(p.U32(base + at::kPartner));
        ch.phoneNumber = p.Text(base + at::kPhoneNumber, wire::kPhoneField);
        ch.duration = p.U32(base + at::kDuration);
        ch.chargeUnits = p.U32(base + at::kChargeUnits);
        ch.outgoingPackets = p.U32(base + at::kOutgoingPackets);
        ch.incomingPackets = p.U32(base + at::kIncomingPackets);
    }
    // A copy: the window may stop monitoring from inside the call.
    StatusFn status = status_;
    status(s);
    return 0;
}

}  // namespace kaldex
