// Protocol context, dispatcher and the error path shared by every procedure.

#include "protocol/protocol.h"

namespace kaldex {

namespace {
// A procedure without a row could never start.
constexpr bool EveryProcedureHasOneRow() {
    for (int p = 0; p <= static_cast<int>(Procedure::DownloadFirmwareWithoutLogin); ++p) {
        int rows = 0;
        for (const auto& row : admission::procedures::kRows)
            if (row.procedure == static_cast<Procedure>(p)) ++rows;
        if (rows != 1) return false;
    }
    return true;
}
static_assert(EveryProcedureHasOneRow());
}  // namespace

constexpr Protocol::Route Protocol::kRoutes[] = {
    {Command::LoaderReady, &Protocol::OnLoaderReady},
    {Command::StatusReport, &Protocol::OnStatusReport},
    {Command::Close, &Protocol::OnIgnored},
    {Command::Disconnect, &Protocol::OnIgnored},
    {Command::Challenge, &Protocol::OnChallenge},
    {Command::OpenAccepted, &Protocol::OnOpenAccepted},
    {Command::OpenRefused, &Protocol::OnOpenRefused},
    {Command::SetPasswordResult, &Protocol::OnSetPasswordResult},
    {Command::WriteSettingsResult, &Protocol::OnWriteSettingsResult},
    {Command::EntryData, &Protocol::OnEntryData},
    {Command::WriteEntryResult, &Protocol::OnWriteEntryResult},
    {Command::AccountingData, &Protocol::OnAccountingData},
    {Command::ScanReply, &Protocol::OnScanReply},
    {Command::OverviewReply, &Protocol::OnOverviewReply},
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
    // A reply that overtakes the acknowledgement of its request completes
    // the request, but only the very reply awaited now.
    engine_.SetReplyCheck([this](std::uint16_t command, const std::uint8_t* payload, std::size_t length) {
        switch (state_) {
            case ProtocolState::Transfer:
                if (command != static_cast<std::uint16_t>(expected_)) return false;
                return expectedTable_ < 0 ||
                       (length > wire::table_reply::kTable && payload[wire::table_reply::kTable] == expectedTable_);
            case ProtocolState::OpenSent:
            case ProtocolState::ChallengeReceived:
                // The open request and the password answer are answered by one of these.
                return command == static_cast<std::uint16_t>(Command::OpenAccepted) ||
                       command == static_cast<std::uint16_t>(Command::OpenRefused) ||
                       command == static_cast<std::uint16_t>(Command::Challenge);
            default:
                return false;
        }
    });
    InitialiseRecordLists();
    EnterState(ProtocolState::Idle);
    currentRouter_ = loggedIn_ = 0;
    ClearSteps();
    scanReply_ = nullptr;
    overviewReply_ = nullptr;
    overviewTimers_[0] = overviewTimers_[1] = -1;  // the endpoint has emptied its timer table
    read_ = ReadContext{};
    errorReport_ = std::move(errorReport);
    scanAddress_ = scanAddress;
    return 0;
}

Sender Protocol::SenderOf(Ipv4Value source) const {
    if (loggedIn_ != 0 && source == loggedIn_) return Sender::LoggedInRouter;
    if (source == currentRouter_) return Sender::CurrentRouter;
    return Sender::Other;
}

bool Protocol::MayStartNow(Procedure procedure) {
    switch (MayStart(state_, procedure)) {
        case Admission::Yes:
            return true;
        case Admission::Busy:
            EndLogin(kRequestPending, false);
            return false;
        case Admission::No:
            return false;
    }
    return false;
}

void Protocol::OnDatagram(Ipv4Value source, std::uint16_t command, std::uint16_t sequence,
                          const std::uint8_t* payload, std::size_t length) {
    static_assert(
        [] {
            for (const auto& row : admission::incoming::kRows) {
                bool routed = false;
                for (const Route& route : kRoutes) routed = routed || route.command == row.command;
                if (!routed) return false;
            }
            return true;
        }(),
        "every command the table admits has a handler");
    switch (Admits(state_, command, SenderOf(source))) {
        case Verdict::Drop:
            return;
        case Verdict::NotExpected:
            ProtocolError(kNotExpected, source);
            return;
        case Verdict::NoHandler:
            ProtocolError(kNoHandler, source);
            return;
        case Verdict::Handle:
            break;
    }
    Handler handler = nullptr;
    for (const Route& route : kRoutes)
        if (static_cast<std::uint16_t>(route.command) == command) handler = route.handler;
    const int code = (this->*handler)(source, sequence, PayloadReader(payload, length));
    if (code != 0) ProtocolError(code, source);
}

int Protocol::OnIgnored(Ipv4Value, std::uint16_t, const PayloadReader&) { return 0; }

void Protocol::ProtocolError(int code, Ipv4Value source) {
    if (code == kIndexBeyondTable || code == kFlashWriteFailed) {
        // The router kept the login; the operation stops here, monitoring goes on.
        if (state_ == ProtocolState::Transfer) ReplyArrived(expected_);
        writeFinal_ = nullptr;
        result_ = nullptr;
        accountingResult_ = nullptr;
        write_ = WriteContext{};
        accounting_ = AccountingContext{};
        Report(code);
        return;
    }
    switch (state_) {
        case ProtocolState::Idle:
            return;
        case ProtocolState::OpenSent:
        case ProtocolState::ChallengeReceived:
            // Only the router being opened gets this far. Going idle without a
            // word would leave its caller waiting for a result that never comes.
            DropLogin();
            Report(code);
            return;
        case ProtocolState::LoggedIn:
        case ProtocolState::Transfer:
        case ProtocolState::LoaderStartSent:
        case ProtocolState::Downloading:
        case ProtocolState::AwaitRestart:
        case ProtocolState::AwaitLoader:
            break;
    }
    if (SenderOf(source) == Sender::LoggedInRouter) {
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
    EnterState(ProtocolState::Idle);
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
        PayloadWriter<wire::kCloseWithCodeSize> p;
        p.U16(wire::close::kCode, static_cast<std::uint32_t>(code));
        Send(router, Command::Close, p.Data(), p.Size(), false);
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
    EnterState(ProtocolState::Transfer);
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

void Protocol::EnterStateAfter(Command command) {
    if (const std::optional<ProtocolState> next = NextState(command)) EnterState(*next);
}

void Protocol::ReplyArrived(Command reply) {
    EnterStateAfter(reply);
    StopReplyDeadline();
}

bool Protocol::Awaiting(Command expected, int table) const {
    return expected_ == expected && (table < 0 || expectedTable_ == table);
}

}  // namespace kaldex
