// Watching the routers: the open router's line status, dialling and hanging
// up, its accounting counters, and the overview of every router on the LAN.

#include <algorithm>
#include <memory>
#include <utility>

#include "session/router_session.h"

namespace kaldex {

namespace {

// Equal targets in the same order; counters, slots and the default-route
// mark do not count.
bool SameTargets(const TargetList& a, const TargetList& b) {
    if (a.Count() != b.Count()) return false;
    for (std::size_t p = 1; p <= a.Count(); ++p)
        if (a.Compare(*a.ElementAt(p), *b.ElementAt(p)) != 0) return false;
    return true;
}

}  // namespace

void RouterSession::StartStatus() {
    if (statusWanted_) return;
    statusWanted_ = true;
    Enqueue({MonitorKind::StatusOn});
}

void RouterSession::StopStatus() {
    if (!statusWanted_) return;
    statusWanted_ = false;
    // Not asked yet: then there is nothing to stop either.
    const auto waiting = std::find_if(monitorQueue_.begin(), monitorQueue_.end(),
                                      [](const MonitorRequest& r) { return r.kind == MonitorKind::StatusOn; });
    if (waiting != monitorQueue_.end()) {
        monitorQueue_.erase(waiting);
        return;
    }
    Enqueue({MonitorKind::StatusOff});
}

void RouterSession::ConnectTarget(std::size_t index) {
    if (index > 0xFFFF) return;
    Enqueue({MonitorKind::Connect, static_cast<std::uint16_t>(index)});
}

void RouterSession::DisconnectChannel(int channel) {
    if (channel != 0 && channel != 1) return;
    Enqueue({MonitorKind::Disconnect, static_cast<std::uint16_t>(channel)});
}

void RouterSession::ReadAccounting(bool reset) {
    ++accountingPending_;
    Enqueue({MonitorKind::Accounting, static_cast<std::uint16_t>(reset ? 1 : 0)});
}

void RouterSession::Enqueue(MonitorRequest request) {
    monitorQueue_.push_back(request);
    RunMonitorRequests();
}

bool RouterSession::MonitorBlocked() const {
    const ProtocolState state = protocol_.State();
    // Without a log-in the protocol sends nothing; the requests fall through.
    if (state != ProtocolState::LoggedIn && state != ProtocolState::Transfer) return false;
    // A reply awaited in Transfer is numbered: arriving while a request of
    // ours waits for its acknowledgement it would end the log-in as well.
    return engine_.Pending() || state == ProtocolState::Transfer;
}

void RouterSession::RunMonitorRequests() {
    while (!monitorQueue_.empty()) {
        if (MonitorBlocked()) {
            // Our own acknowledgements and reads call us again; this covers
            // what other procedures have outstanding.
            if (!retryArmed_) {
                const unsigned serial = monitorSerial_;
                retryArmed_ = engine_.Endpoint().ArmTimer(
                                  [this, serial] {
                                      retryArmed_ = false;
                                      if (serial == monitorSerial_) RunMonitorRequests();
                                  },
                                  0) >= 0;
            }
            return;
        }
        const MonitorRequest request = monitorQueue_.front();
        monitorQueue_.pop_front();
        Send(request);
    }
}

void RouterSession::Send(const MonitorRequest& request) {
    const unsigned serial = monitorSerial_;
    auto acknowledged = [this, serial](MonitorRequestKind kind) {
        return [this, serial, kind](Ipv4Value) {
            if (serial != monitorSerial_) return;
            SessionEvent event;
            event.kind = SessionEventKind::RequestDone;
            event.request = kind;
            Emit(event);
            // An observer may have ended the log-in meanwhile.
            if (serial == monitorSerial_) RunMonitorRequests();
        };
    };
    switch (request.kind) {
    case MonitorKind::StatusOn:
        protocol_.Monitor().StartStatus([this](const LineStatus& status) { OnLineStatus(status); },
                                        acknowledged(MonitorRequestKind::StatusOn));
        return;
    case MonitorKind::StatusOff: protocol_.Monitor().StopStatus(acknowledged(MonitorRequestKind::StatusOff)); return;
    case MonitorKind::Connect:
        protocol_.Monitor().ConnectTarget(request.argument, acknowledged(MonitorRequestKind::Connect));
        return;
    case MonitorKind::Disconnect:
        protocol_.Monitor().DisconnectChannel(request.argument, acknowledged(MonitorRequestKind::Disconnect));
        return;
    case MonitorKind::Accounting: {
        // The read fills a copy: the working list may be edited or dropped
        // while it runs, and the protocol must never point into freed records.
        accountingTargets_ = std::make_unique<TargetList>(state_.configuration.targets.Clone());
        auto done = [this, serial](TargetList* targets) {
            if (serial == monitorSerial_) OnAccountingRead(targets);
        };
        if (request.argument != 0)
            protocol_.Monitor().ReadAndResetAccounting(done, accountingTargets_.get());
        else
            protocol_.Monitor().ReadAccounting(done, accountingTargets_.get());
        if (accountingTargets_ && protocol_.State() != ProtocolState::Transfer) {
            // Refused without a word (no log-in): no read runs, none will end.
            accountingTargets_.reset();
            if (accountingPending_ > 0) --accountingPending_;
        }
        return;
    }
    }
}

void RouterSession::OnLineStatus(const LineStatus& status) {
    if (!statusWanted_) return;
    SessionEvent event;
    event.kind = SessionEventKind::LineStatus;
    event.lineStatus = status;
    Emit(event);
}

void RouterSession::OnAccountingRead(TargetList* targets) {
    if (accountingPending_ > 0) --accountingPending_;
    std::unique_ptr<TargetList> read = std::move(accountingTargets_);
    if (read && read.get() == targets) {
        // The working targets take the counters unless they changed meanwhile:
        // the user's edits weigh more than counters that can be read again.
        TargetList& working = state_.configuration.targets;
        if (SameTargets(working, *read)) {
            for (std::size_t p = 1; p <= working.Count(); ++p)
                std::copy(std::begin(read->ElementAt(p)->accounting), std::end(read->ElementAt(p)->accounting),
                          std::begin(working.ElementAt(p)->accounting));
        }
        lastAccounting_ = std::make_shared<const TargetList>(std::move(*read));
    }
    SessionEvent event;
    event.kind = SessionEventKind::AccountingRead;
    event.accounting = lastAccounting_;
    Emit(event);
    RunMonitorRequests();
}

bool RouterSession::StartOverview() {
    overviewActive_ = true;
    routers_.ForEach([](RouterEntry& entry) {
        entry.statusReceived = false;
        for (RouterChannel& channel : entry.channel) channel = RouterChannel{};
    });
    if (!started_ || protocol_.State() != ProtocolState::Idle) return false;
    droppedBeforeOverview_ = socket_.DroppedDatagrams();
    protocol_.Discovery().ScanOverview([this](const OverviewRecord& record) { OnOverviewRecord(record); });
    return true;
}

void RouterSession::EndOverview() {
    if (!overviewActive_) return;
    overviewActive_ = false;
    protocol_.Discovery().EndOverviewScan();
}

void RouterSession::OnOverviewRecord(const OverviewRecord& record) {
    if (!overviewActive_) return;
    SessionEvent event;
    if (record.kind == ScanKind::EndOfScan) {
        event.kind = SessionEventKind::OverviewFinished;
        event.dropped = socket_.DroppedDatagrams() - droppedBeforeOverview_;
        Emit(event);
        return;
    }
    const std::string source = AddressToName(record.source);
    std::size_t position = 1;
    RouterEntry* entry = routers_.At(position);
    while (entry && entry->addressText != source) entry = routers_.At(++position);
    // The first answer counts; the repeat to the second query does not.
    if (!entry || entry->statusReceived) return;
    entry->statusReceived = true;
    for (std::size_t c = 0; c < 2; ++c) {
        entry->channel[c].state = record.channel[c].state;
        entry->channel[c].remoteName = AddressToName(record.channel[c].partner);
        entry->channel[c].remoteNumber = record.channel[c].phoneNumber;
    }
    entry->dChannel = record.dChannel;
    entry->lineType = record.lineType;
    entry->firmwareVersion = record.firmware;
    event.kind = SessionEventKind::OverviewAnswer;
    event.position = position;
    event.router = *entry;
    event.overview = record;
    Emit(event);
}

void RouterSession::DropMonitoring() {
    ++monitorSerial_;
    monitorQueue_.clear();
    statusWanted_ = false;
    accountingPending_ = 0;
    accountingTargets_.reset();
    lastAccounting_ = std::make_shared<const TargetList>(MakeTargetList());
}

}  // namespace kaldex
