// The shared context, the dispatcher and the error path of every procedure.

#include "protocol/dispatcher.h"

#include <optional>
#include <utility>

#include "config/record_list.h"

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
static_assert(static_cast<std::size_t>(HandledBy::Firmware) + 1 == kHandlerCount);
}  // namespace

void Dispatcher::Attach(HandledBy handledBy, ProtocolPart& part) {
    parts_[static_cast<std::size_t>(handledBy)] = &part;
}

int Dispatcher::Start(ErrorReport errorReport, Ipv4Value scanAddress) {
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
        default: return false;
        }
    });
    InitialiseRecordLists();
    EnterState(ProtocolState::Idle);
    currentRouter_ = loggedIn_ = 0;
    expectedTable_ = -1;
    for (ProtocolPart* part : parts_)
        if (part != nullptr) part->Restart();
    errorReport_ = std::move(errorReport);
    scanAddress_ = scanAddress;
    return 0;
}

void Dispatcher::EnterStateAfter(Command command) {
    if (const std::optional<ProtocolState> next = NextState(command)) EnterState(*next);
}

Sender Dispatcher::SenderOf(Ipv4Value source) const {
    if (loggedIn_ != 0 && source == loggedIn_) return Sender::LoggedInRouter;
    if (source == currentRouter_) return Sender::CurrentRouter;
    return Sender::Other;
}

bool Dispatcher::MayStartNow(Procedure procedure) {
    switch (MayStart(state_, procedure)) {
    case Admission::Yes: return true;
    case Admission::Busy: EndLogin(kRequestPending, false); return false;
    case Admission::No: return false;
    }
    return false;
}

void Dispatcher::OnDatagram(Ipv4Value source, std::uint16_t command, std::uint16_t sequence,
                            const std::uint8_t* payload, std::size_t length) {
    switch (Admits(state_, command, SenderOf(source))) {
    case Verdict::Drop: return;
    case Verdict::NotExpected: ProtocolError(kNotExpected, source); return;
    case Verdict::NoHandler: ProtocolError(kNoHandler, source); return;
    case Verdict::Handle: break;
    }
    // Handled: the command has a row.
    const admission::incoming::Row& row = *admission::RowOf(command);
    ProtocolPart* part = parts_[static_cast<std::size_t>(row.handledBy)];
    if (part == nullptr) return;  // consumed without effect
    const int code = part->OnDatagram(row.command, source, sequence, PayloadReader(payload, length));
    if (code != 0) ProtocolError(code, source);
}

void Dispatcher::ProtocolError(int code, Ipv4Value source) {
    if (code == kIndexBeyondTable || code == kFlashWriteFailed) {
        // The router kept the login; the operation stops here, monitoring goes on.
        if (state_ == ProtocolState::Transfer) ReplyArrived(expected_);
        for (ProtocolPart* part : parts_)
            if (part != nullptr) part->ForgetRequest();
        Report(code);
        return;
    }
    switch (state_) {
    case ProtocolState::Idle: return;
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
    case ProtocolState::AwaitLoader: break;
    }
    if (SenderOf(source) == Sender::LoggedInRouter) {
        EndLogin(code, true);
    } else if (code == kFirmwareTimeout || code == kResetTimeout || code == kLoaderWaiting) {
        EndLogin(code, false);
    }
}

void Dispatcher::OnTransportError(int code) {
    if (state_ == ProtocolState::Idle) return;
    // The router may have taken the log-in (or the request) all the same:
    // without a log-out it would stay held by us until its own time-out.
    if (state_ == ProtocolState::OpenSent || state_ == ProtocolState::ChallengeReceived ||
        state_ == ProtocolState::LoggedIn || state_ == ProtocolState::Transfer) {
        const Ipv4Value router = loggedIn_ != 0 ? loggedIn_ : currentRouter_;
        DropLogin();
        if (router != 0) SendClose(router);
        Report(code);
        return;
    }
    // A firmware download may have the router in its loader: ending it there
    // would strand the router, so the download retries what was lost.
    switch (state_) {
    case ProtocolState::LoaderStartSent:
    case ProtocolState::Downloading:
    case ProtocolState::AwaitRestart:
    case ProtocolState::AwaitLoader:
        if (ProtocolPart* part = parts_[static_cast<std::size_t>(HandledBy::Firmware)];
            part != nullptr && part->OnTransportError(code))
            return;
        break;
    default: break;
    }
    EndLogin(code, false);
}

Ipv4Value Dispatcher::DropLogin() {
    const Ipv4Value router = loggedIn_;
    EnterState(ProtocolState::Idle);
    currentRouter_ = loggedIn_ = 0;
    ClearSteps();  // frees the lists of an unfinished read too
    StopReplyDeadline();
    engine_.DetachRouter();
    return router;
}

void Dispatcher::EndLogin(int code, bool sendClose) {
    const Ipv4Value router = DropLogin();
    if (sendClose && router != 0) {
        PayloadWriter<wire::kCloseWithCodeSize> p;
        p.U16(wire::close::kCode, static_cast<std::uint32_t>(code));
        SendClose(router, p.Data(), p.Size());
    }
    Report(code);
}

void Dispatcher::SendClose(Ipv4Value router, const std::uint8_t* payload, std::size_t length) {
    // A copy refused by the socket layer reports itself; the others still go.
    for (int i = 0; i < kCloseCopies; ++i) Send(router, Command::Close, payload, length, false);
}

void Dispatcher::ClearSteps() {
    expectedTable_ = -1;
    for (ProtocolPart* part : parts_)
        if (part != nullptr) part->Forget();
}

int Dispatcher::Send(Ipv4Value to, Command command, const std::uint8_t* payload, std::size_t length, bool reliable,
                     TransactionEngine::Completion completion) {
    return engine_.SendRequest(to, static_cast<std::uint16_t>(command), payload, length, reliable,
                               std::move(completion));
}

int Dispatcher::SendAwaitingReply(Command command, const std::uint8_t* payload, std::size_t length, Command expected,
                                  int table) {
    EnterState(ProtocolState::Transfer);
    expected_ = expected;
    expectedTable_ = table;
    return Send(loggedIn_, command, payload, length, true, ReplyDeadline(ProtocolState::Transfer));
}

TransactionEngine::Completion Dispatcher::ReplyDeadline(ProtocolState waitingIn) {
    StopReplyDeadline();
    const unsigned serial = replySerial_;
    return [this, serial, waitingIn](Ipv4Value) {
        // Acknowledged: now the reply itself must come, or we would wait for
        // ever. The router has our log-in: it hears that it has ended.
        if (state_ != waitingIn || serial != replySerial_) return;
        engine_.Endpoint().CancelTimer(replyTimer_);
        replyTimer_ = engine_.Endpoint().ArmTimer(
            [this, serial, waitingIn] {
                replyTimer_ = -1;
                if (state_ == waitingIn && serial == replySerial_) EndLogin(kNoAcknowledge, true);
            },
            kReplyTimeoutTicks);
    };
}

void Dispatcher::StopReplyDeadline() {
    ++replySerial_;
    engine_.Endpoint().CancelTimer(replyTimer_);
    replyTimer_ = -1;
}

void Dispatcher::ReplyArrived(Command reply) {
    EnterStateAfter(reply);
    StopReplyDeadline();
}

bool Dispatcher::Awaiting(Command expected, int table) const {
    return expected_ == expected && (table < 0 || expectedTable_ == table);
}

}  // namespace kaldex
