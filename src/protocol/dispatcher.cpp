// Protocol context, dispatcher and the error path shared by every procedure.

#include "protocol/protocol.h"

namespace kaldex {

namespace {
bool AtLeastLoggedIn(ProtocolState s) { return static_cast<int>(s) >= static_cast<int>(ProtocolState::LoggedIn); }
}  // namespace

// Which handler takes which command, and whether only the logged-in router may send it.
const Protocol::Route Protocol::kRoutes[] = {
    {Command::LoaderReady, false, &Protocol::OnLoaderReady},
    {Command::StatusReport, true, &Protocol::OnStatusReport},
    {Command::Close, true, &Protocol::OnIgnored},
    {Command::Disconnect, true, &Protocol::OnIgnored},
    {Command::Challenge, false, &Protocol::OnChallenge},
    {Command::OpenAccepted, false, &Protocol::OnOpenAccepted},
    {Command::OpenRefused, false, &Protocol::OnOpenRefused},
    {Command::SetPasswordResult, true, &Protocol::OnSetPasswordResult},
    {Command::WriteSettingsResult, true, &Protocol::OnWriteSettingsResult},
    {Command::EntryData, true, &Protocol::OnEntryData},
    {Command::WriteEntryResult, true, &Protocol::OnWriteEntryResult},
    {Command::AccountingData, true, &Protocol::OnAccountingData},
    {Command::ScanReply, false, &Protocol::OnScanReply},
    {Command::OverviewReply, false, &Protocol::OnOverviewReply},
};

Protocol::Protocol(TransactionEngine& engine) : engine_(engine) {}

int Protocol::StartProtocol(ErrorReport errorReport, Ipv4Value scanAddress) {
    const int r = engine_.StartEngine(
        ProtocolPort,
        [this](Ipv4Value s, std::uint16_t c, std::uint16_t q, const std::uint8_t* p, std::size_t n) {
            OnDatagram(s, c, q, p, n);
        },
        [this](int code) { OnTransportError(code); });
    if (r != 0) return r;
    InitialiseRecordLists();
    state_ = ProtocolState::Idle;
    currentRouter_ = loggedIn_ = 0;
    ClearSteps();
    scanReply_ = nullptr;
    overviewReply_ = nullptr;
    read_ = ReadContext{};
    errorReport_ = std::move(errorReport);
    scanAddress_ = scanAddress;
    return 0;
}

void Protocol::OnDatagram(Ipv4Value source, std::uint16_t command, std::uint16_t sequence,
                          const std::uint8_t* payload, std::size_t length) {
    switch (state_) {
        case ProtocolState::OpenSent:
        case ProtocolState::ChallengeReceived:
        case ProtocolState::LoaderStartSent:
        case ProtocolState::Downloading:
            if (source != currentRouter_) return;
            break;
        default:
            break;
    }
    const Route* route = nullptr;
    for (const Route& r : kRoutes)
        if (static_cast<std::uint16_t>(r.command) == command) route = &r;
    if (route == nullptr) {
        ProtocolError(kNoHandler, source);
        return;
    }
    if (route->loggedIn && !(AtLeastLoggedIn(state_) && source == loggedIn_)) return;
    const int code = (this->*route->handler)(source, sequence, PayloadReader(payload, length));
    if (code != 0) ProtocolError(code, source);
}

int Protocol::OnIgnored(Ipv4Value, std::uint16_t, const PayloadReader&) { return 0; }

void Protocol::ProtocolError(int code, Ipv4Value source) {
    if (code == 11 || code == kFlashWriteFailed) {
        // The router kept the login; the operation stops here, monitoring goes on.
        if (state_ == ProtocolState::Transfer) ReplyArrived();
        writeFinal_ = nullptr;
        result_ = nullptr;
        accountingResult_ = nullptr;
        write_ = WriteContext{};
        accounting_ = AccountingContext{};
        Report(code);
        return;
    }
    if (!AtLeastLoggedIn(state_)) {
        // Only the router being opened gets this far. Going idle without a
        // word would leave its caller waiting for a result that never comes.
        if (state_ != ProtocolState::Idle) {
            DropLogin();
            Report(code);
        }
        return;
    }
    if (source == loggedIn_ && loggedIn_ != 0) {
        EndLogin(code, true);
    } else if (code == kFirmwareTimeout || code == kResetTimeout) {
        EndLogin(code, false);
    }
}

void Protocol::OnTransportError(int code) {
    if (state_ == ProtocolState::Idle) return;
    EndLogin(code, false);
}

Ipv4Value Protocol::DropLogin() {
    const Ipv4Value router = loggedIn_;
    state_ = ProtocolState::Idle;
    currentRouter_ = loggedIn_ = 0;
    ClearSteps();
    StopReplyDeadline();
    read_ = ReadContext{};  // frees the lists of an unfinished read
    engine_.DetachRouter();
    return router;
}

void Protocol::EndLogin(int code, bool sendClose) {
    const Ipv4Value router = DropLogin();
    if (sendClose && router != 0) {
        std::uint8_t bytes[2];
        PutU16(bytes, static_cast<std::uint32_t>(code));
        Send(router, Command::Close, bytes, sizeof bytes, false);
    }
    Report(code);
}

void Protocol::ClearSteps() {
    // Scans are left alone: they end by their own timers, and their end
    // report is what re-enables scanning.
    loginResult_ = nullptr;
    readFinal_ = nullptr;
    writeFinal_ = nullptr;
    result_ = nullptr;
    status_ = nullptr;
    accountingResult_ = nullptr;
    firmwareFinal_ = nullptr;
    progress_ = nullptr;
    expectedTable_ = -1;
    write_ = WriteContext{};
    accounting_ = AccountingContext{};
    EndPhaseTimeout();
}

int Protocol::Send(Ipv4Value to, Command command, const std::uint8_t* payload, std::size_t length,
                   bool reliable, TransactionEngine::Completion completion) {
    return engine_.SendRequest(to, static_cast<std::uint16_t>(command), payload, length, reliable,
                               std::move(completion));
}

int Protocol::SendAwaitingReply(Command command, const std::uint8_t* payload, std::size_t length,
                                Command expected, int table) {
    state_ = ProtocolState::Transfer;
    expected_ = expected;
    expectedTable_ = table;
    return Send(loggedIn_, command, payload, length, true, ReplyDeadline(ProtocolState::Transfer));
}

TransactionEngine::Completion Protocol::ReplyDeadline(ProtocolState waitingIn) {
    StopReplyDeadline();
    const unsigned serial = replySerial_;
    return [this, serial, waitingIn](Ipv4Value) {
        // Acknowledged: now the reply itself must come, or we would wait for ever.
        if (state_ != waitingIn || serial != replySerial_) return;
        engine_.Endpoint().CancelTimer(replyTimer_);
        replyTimer_ = engine_.Endpoint().ArmTimer(
            [this, serial, waitingIn] {
                replyTimer_ = -1;
                if (state_ == waitingIn && serial == replySerial_) EndLogin(kNoAcknowledge, false);
            },
            kReplyTimeoutTicks);
    };
}

void Protocol::StopReplyDeadline() {
    ++replySerial_;
    engine_.Endpoint().CancelTimer(replyTimer_);
    replyTimer_ = -1;
}

void Protocol::ReplyArrived() {
    state_ = ProtocolState::LoggedIn;
    StopReplyDeadline();
}

bool Protocol::ReadyForRequest() {
    if (state_ == ProtocolState::LoggedIn && loggedIn_ != 0) return true;
    // Another request still awaits its reply: refused as the engine refuses a
    // second pending request, so that the caller hears of it.
    if (state_ == ProtocolState::Transfer) EndLogin(kRequestPending, false);
    return false;
}

bool Protocol::Awaiting(Command expected, int table) const {
    return state_ == ProtocolState::Transfer && expected_ == expected &&
           (table < 0 || expectedTable_ == table);
}

}  // namespace kaldex
