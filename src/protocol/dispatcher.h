#pragma once
// What every procedure shares: the engine, the state and the routers talked
// to, the reply awaited and its deadline, the error path, and the dispatcher
// that hands each datagram to the part its admission row names.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "protocol/admission.h"
#include "protocol/catalogue.h"
#include "transport/result_code.h"
#include "transport/transaction_engine.h"

namespace kaldex {

// A part of the protocol: one procedure's requests, replies and context.
class ProtocolPart {
public:
    // A datagram the admission table gives to this part. 0 when consumed,
    // kNotExpected when it was not the reply awaited, kMalformed, or a result
    // code the router reported.
    virtual int OnDatagram(Command command, Ipv4Value source, std::uint16_t sequence, const PayloadReader& payload) = 0;
    // A request failed and the login stays: forget what belonged to it.
    virtual void ForgetRequest() {}
    // The operation ended: forget the caller's functions and the context.
    virtual void Forget() {}
    // A transport error while the state is not Idle; true when the part
    // takes it on itself (the operation goes on), false to end the operation.
    virtual bool OnTransportError(int) { return false; }
    // The endpoint started anew with an empty timer table: forget everything.
    virtual void Restart() { Forget(); }

protected:
    ~ProtocolPart() = default;
};

class Dispatcher {
public:
    using ErrorReport = std::function<void(int code)>;

    static constexpr int kReplyTimeoutTicks = 10;

    explicit Dispatcher(TransactionEngine& engine) : engine_(engine) {}
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // The part that gets the datagrams whose rows name `handledBy`.
    void Attach(HandledBy handledBy, ProtocolPart& part);
    // Opens the endpoint through the engine; its nonzero result is returned unchanged.
    int Start(ErrorReport errorReport, Ipv4Value scanAddress);

    ProtocolState State() const { return state_; }
    // A reliable request still waits for its acknowledgement.
    bool RequestPending() const { return engine_.Pending(); }
    Ipv4Value LoggedInRouter() const { return loggedIn_; }
    Ipv4Value CurrentRouter() const { return currentRouter_; }
    Ipv4Value ScanAddress() const { return scanAddress_; }
    TransactionEngine& Engine() { return engine_; }
    UdpEndpoint& Endpoint() { return engine_.Endpoint(); }

    // The one place the state changes.
    void EnterState(ProtocolState state) { state_ = state; }
    // The state the admission table gives for a handled datagram of this command.
    void EnterStateAfter(Command command);
    void SetCurrentRouter(Ipv4Value router) { currentRouter_ = router; }
    void SetLoggedInRouter(Ipv4Value router) { loggedIn_ = router; }
    Sender SenderOf(Ipv4Value source) const;

    // True when the procedure may start now. One that would collide with a
    // request awaiting its reply ends the login with kRequestPending, as the
    // engine refuses a second pending request, so that the caller hears of it.
    bool MayStartNow(Procedure procedure);

    // The error path (see the theory of operation in admission.h).
    void ProtocolError(int code, Ipv4Value source);
    void EndLogin(int code, bool sendClose);
    // Close is unacknowledged: it goes out kCloseCopies times in a row, so
    // that a loss cannot leave the router held by us until its own time-out
    // (at 10 % loss all four are lost once in ten thousand log-outs). A router takes a Close from anyone but its holder
    // as nothing (it only forgets what it knew of the sender), so the copies that follow the one that arrived, and a
    // Close to a router that someone else has opened meanwhile, do no harm. They are not spread out in time: a later
    // copy could end a new log-in of ours, and a kaldexctl that exits right
    // after its log-out would never send it.
    static constexpr int kCloseCopies = 4;
    void SendClose(Ipv4Value router, const std::uint8_t* payload = nullptr, std::size_t length = 0);
    // Back to Idle with everything of the login forgotten; the router that was logged in.
    Ipv4Value DropLogin();
    // Every part forgets its functions and context.
    void ClearSteps();
    void Report(int code) {
        if (errorReport_) errorReport_(code);
    }

    int Send(Ipv4Value to, Command command, const std::uint8_t* payload, std::size_t length, bool reliable,
             TransactionEngine::Completion completion = nullptr);
    // Sends a request that awaits a reply: state Transfer, reply time-out armed on its ack.
    int SendAwaitingReply(Command command, const std::uint8_t* payload, std::size_t length, Command expected,
                          int table = -1);
    // Whether this is the reply the Transfer awaits.
    bool Awaiting(Command expected, int table = -1) const;
    // The table byte the awaited reply must carry; -1 for none.
    int ExpectedTable() const { return expectedTable_; }
    // The awaited reply arrived: the state its row names (LoggedIn), time-out off.
    void ReplyArrived(Command reply);
    // Completion for a request whose answer must follow: once the router has
    // acknowledged it, the answer must come within kReplyTimeoutTicks while
    // the state is still waitingIn, or the operation ends as if unacknowledged.
    TransactionEngine::Completion ReplyDeadline(ProtocolState waitingIn);
    void StopReplyDeadline();

private:
    // The datagram handler given to the engine.
    void OnDatagram(Ipv4Value source, std::uint16_t command, std::uint16_t sequence, const std::uint8_t* payload,
                    std::size_t length);
    void OnTransportError(int code);

    TransactionEngine& engine_;
    std::array<ProtocolPart*, kHandlerCount> parts_{};
    ErrorReport errorReport_;
    ProtocolState state_{ProtocolState::Idle};
    Ipv4Value scanAddress_ = 0;
    Ipv4Value currentRouter_ = 0;
    Ipv4Value loggedIn_ = 0;
    Command expected_ = Command::EntryData;
    int expectedTable_ = -1;
    int replyTimer_ = -1;
    unsigned replySerial_ = 0;  // tells a stale deadline from the current one
};

}  // namespace kaldex
