#include "transport/transaction_engine.h"

#include <cstring>
#include <utility>

#include "transport/byte_order.h"
#include "transport/memory.h"

namespace kaldex {
namespace {
constexpr int kRetransmitTicks = 3;
constexpr int kMaxRetries = 2;

bool IsAckClass(std::uint16_t command) { return (command & 0xFF00u) == 0xFF00u; }
}  // namespace

int TransactionEngine::StartEngine(std::uint16_t port, DatagramHandler datagramHandler, ErrorHandler errorHandler) {
    datagramHandler_ = std::move(datagramHandler);
    errorHandler_ = std::move(errorHandler);
    return endpoint_.OpenEndpoint(port,
                                  [this](Ipv4Value s, const std::uint8_t* d, std::size_t n) { Receive(s, d, n); });
}

int TransactionEngine::SendRequest(Ipv4Value destination, std::uint16_t command, const std::uint8_t* payload,
                                   std::size_t length, bool reliable, Completion completion) {
    if (reliable && pending_) {
        Error(kRequestPending);
        return -1;
    }
    if (reliable) completion_ = std::move(completion);
    // Number 0 means "no acknowledgement wanted"; a long run without a
    // detach skips it when the 16-bit field wraps.
    if (reliable && static_cast<std::uint16_t>(sequence_ + 1) == 0) ++sequence_;
    const std::uint16_t sequence = reliable ? static_cast<std::uint16_t>(++sequence_) : 0;

    // A reliable datagram is built where its copy is kept (nothing is pending,
    // so the last one is done with); the buffers keep their capacity.
    std::vector<std::uint8_t>& datagram = reliable ? saved_ : unreliable_;
    try {
        datagram.assign(kHeaderSize + length, 0);
    } catch (const std::bad_alloc&) {
        AllocationFailed(kHeaderSize + length);
    }
    PutU16(datagram.data(), command);
    PutU16(datagram.data() + 2, sequence);
    // A length without a payload sends that many zero bytes.
    if (payload != nullptr && length != 0) std::memcpy(datagram.data() + kHeaderSize, payload, length);

    if (!reliable) {
        const bool wasPending = pending_;
        if (endpoint_.SendDatagram(destination, datagram.data(), datagram.size()) != 0) {
            Error(kSendRejected);
            return -1;
        }
        return wasPending ? -1 : static_cast<int>(sequence_);
    }

    endpoint_.CancelTimer(timer_);  // one left over from before a detach
    timer_ = -1;
    savedDestination_ = destination;
    if (!attached_) KeepWindowOf(destination);
    retries_ = 0;
    if (endpoint_.SendDatagram(destination, saved_.data(), saved_.size()) != 0) {
        Error(kSendRejected);
        return -1;
    }
    pending_ = true;
    timer_ = endpoint_.ArmTimer([this] { Retransmit(); }, kRetransmitTicks);
    return sequence;
}

void TransactionEngine::Retransmit() {
    timer_ = -1;
    if (!pending_) return;
    if (++retries_ > kMaxRetries) {
        pending_ = false;
        Error(kNoAcknowledge);
        return;
    }
    if (endpoint_.SendDatagram(savedDestination_, saved_.data(), saved_.size()) != 0) {
        pending_ = false;
        Error(kSendRejected);
        return;
    }
    timer_ = endpoint_.ArmTimer([this] { Retransmit(); }, kRetransmitTicks);
}

void TransactionEngine::Receive(Ipv4Value source, const std::uint8_t* data, std::size_t length) {
    // Shorter than a header: the missing bytes read as zero, no payload.
    std::uint8_t padded[kHeaderSize] = {};
    const std::uint8_t* header = data;
    if (length < kHeaderSize) {
        std::memcpy(padded, data, length);
        header = padded;
    }
    const std::uint16_t command = GetU16(header);
    const std::uint16_t sequence = GetU16(header + 2);
    const std::uint8_t* payload = length > kHeaderSize ? data + kHeaderSize : nullptr;
    const std::size_t payloadLength = length > kHeaderSize ? length - kHeaderSize : 0;

    if (sequence != 0 && (attached_ || !IsAckClass(command))) {
        std::uint8_t datagram[kHeaderSize + 2] = {};
        PutU16(datagram, kAcknowledgeCommand);
        PutU16(datagram + kHeaderSize, sequence);
        if (endpoint_.SendDatagram(source, datagram, sizeof datagram) != 0) Error(kSendRejected);
    }

    if (!pending_) {
        if (IsAckClass(command)) return;
        if (IsRepeat(source, sequence)) return;
        Remember(source, sequence);
        if (datagramHandler_) datagramHandler_(source, command, sequence, payload, payloadLength);
        return;
    }

    if (IsAckClass(command)) {
        if (payloadLength >= 2 && GetU16(payload) == static_cast<std::uint16_t>(sequence_) &&
            source == savedDestination_)
            Acknowledged(source);
        return;
    }
    const bool fromPeer = attached_ ? source == router_ : source == savedDestination_;
    if (sequence != 0 && fromPeer) {
        // The router repeats a datagram because our acknowledgement was
        // lost: acknowledged again above, and nothing more.
        if (IsRepeat(source, sequence)) return;
        // The router's answer to our request, whose acknowledgement was lost:
        // it could not answer what it never received. Only the answer the
        // protocol awaits counts (during a log-in too, before the router is
        // attached); anything else from the attached router breaks the
        // one-request rule.
        if (replyCheck_ && source == savedDestination_ && replyCheck_(command, payload, payloadLength)) {
            Remember(source, sequence);
            Acknowledged(source);
            if (datagramHandler_) datagramHandler_(source, command, sequence, payload, payloadLength);
            return;
        }
        if (attached_) {
            Error(kUnexpectedNumbered);
            return;
        }
    }
    Remember(source, sequence);
    if (datagramHandler_) datagramHandler_(source, command, sequence, payload, payloadLength);
}

bool TransactionEngine::IsRepeat(Ipv4Value source, std::uint16_t sequence) const {
    if (sequence == 0 || source != windowPeer_ || source != Peer()) return false;
    return inWindow_.test(sequence);
}

void TransactionEngine::Remember(Ipv4Value source, std::uint16_t sequence) {
    if (sequence == 0 || source != Peer()) return;
    KeepWindowOf(source);
    windowPeer_ = source;
    if (inWindow_.test(sequence)) return;
    inWindow_.reset(received_[receivedNext_]);
    inWindow_.set(sequence);
    received_[receivedNext_] = sequence;
    receivedNext_ = (receivedNext_ + 1) % kRepeatWindow;
}

void TransactionEngine::KeepWindowOf(Ipv4Value peer) {
    if (peer == windowPeer_) return;
    received_.fill(0);
    inWindow_.reset();
    receivedNext_ = 0;
    windowPeer_ = 0;
}

void TransactionEngine::Acknowledged(Ipv4Value source) {
    endpoint_.CancelTimer(timer_);
    timer_ = -1;
    pending_ = false;
    if (completion_) {
        // The completion may send the next request and replace itself.
        Completion done = completion_;
        done(source);
    }
}

void TransactionEngine::AttachRouter(Ipv4Value router) {
    KeepWindowOf(router);  // the router being opened goes on numbering
    attached_ = true;
    router_ = router;
    endpoint_.SetSourceFilter(router);
}

void TransactionEngine::DetachRouter() {
    attached_ = false;
    pending_ = false;
    endpoint_.CancelTimer(timer_);
    timer_ = -1;
    KeepWindowOf(0);
    sequence_ = 0;
    savedDestination_ = 0;
    router_ = 0;
    endpoint_.SetSourceFilter(0);
}

}  // namespace kaldex
