#pragma once
// Reliable delivery over the endpoint.
//
// Theory of operation
// -------------------
// At most one reliable datagram is outstanding. SendRequest numbers it
// (sequence counter, low 16 bits in the header), keeps a copy and arms a
// 3-tick retransmission timer; the copy goes out three times in all before
// the error handler hears 8888. The matching acknowledgement (command 0xFF00
// whose payload carries the sequence counter, from the saved destination)
// cancels the timer and calls the completion function, from which the
// protocol layer sends its next step.
//
// Every numbered datagram from a router is acknowledged on arrival (the 0xFF
// class only while a router is attached). The engine remembers the last
// kRepeatWindow numbers it handed on from its peer (the attached router;
// before the attach, during a log-in or to the loader, the destination of
// our last request). A datagram from the peer that carries one of them again
// is a duplicate (our acknowledgement was lost): it is acknowledged again
// but not handed on, pending or not. A router may keep several datagrams
// outstanding and retransmit each on its own timer, so the repeat of an
// older one can follow as many newer ones as we take in before the router's
// timer runs out: on a LAN a whole configuration read (the log-in and up to
// 30 + 64 + 64 entries), which the window covers. Only an exact repeat
// counts, so numbers that wrap past 65535 (to 1; 0 means unnumbered) need no
// care, and a number older than the window is no duplicate but is taken as
// new. A change of peer forgets the numbers.
//
// While a datagram is pending, the reply the protocol awaits (its ReplyCheck)
// from the request's destination stands for the lost acknowledgement of our
// request and completes it first, during a log-in too; any other numbered
// datagram from the attached router is a protocol violation (8777).
//
// Attaching to a router sets the endpoint's source filter, so that nothing
// from other hosts reaches the protocol layer; detaching resets the counters,
// so that the first reliable datagram of the next log-in is number 1.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "transport/result_code.h"
#include "transport/udp_endpoint.h"

namespace kaldex {

class TransactionEngine {
public:
    using DatagramHandler = std::function<void(Ipv4Value source, std::uint16_t command, std::uint16_t sequence,
                                               const std::uint8_t* payload, std::size_t length)>;
    using ErrorHandler = std::function<void(int code)>;
    using Completion = std::function<void(Ipv4Value router)>;
    // Whether a numbered datagram from the attached router is the answer to
    // the pending request (its acknowledgement having been lost).
    using ReplyCheck = std::function<bool(std::uint16_t command, const std::uint8_t* payload, std::size_t length)>;

    // How many of the peer's latest numbers are known as duplicates.
    static constexpr std::size_t kRepeatWindow = 256;

    explicit TransactionEngine(UdpEndpoint& endpoint) : endpoint_(endpoint) {}

    // The result of OpenEndpoint: 0, kNoLocalAddress or kSocketFailed.
    int StartEngine(std::uint16_t port, DatagramHandler datagramHandler, ErrorHandler errorHandler);
    int SendRequest(Ipv4Value destination, std::uint16_t command, const std::uint8_t* payload, std::size_t length,
                    bool reliable, Completion completion = nullptr);
    void SetReplyCheck(ReplyCheck check) { replyCheck_ = std::move(check); }
    void AttachRouter(Ipv4Value router);
    void DetachRouter();

    bool Pending() const { return pending_; }
    bool Attached() const { return attached_; }
    UdpEndpoint& Endpoint() { return endpoint_; }

    // The delivery function given to the endpoint.
    void Receive(Ipv4Value source, const std::uint8_t* data, std::size_t length);

private:
    void Retransmit();
    void Acknowledged(Ipv4Value source);
    // The router we talk to: the attached one, or the destination of our last request.
    Ipv4Value Peer() const { return attached_ ? router_ : savedDestination_; }
    // Whether a numbered datagram repeats one our peer sent lately.
    bool IsRepeat(Ipv4Value source, std::uint16_t sequence) const;
    void Remember(Ipv4Value source, std::uint16_t sequence);
    // Forgets the numbers remembered unless they came from this peer.
    void KeepWindowOf(Ipv4Value peer);
    void Error(int code) {
        if (errorHandler_) errorHandler_(code);
    }

    UdpEndpoint& endpoint_;
    bool pending_ = false;
    int retries_ = 0;
    std::uint32_t sequence_ = 0;
    std::vector<std::uint8_t> saved_;
    std::vector<std::uint8_t> unreliable_;
    Ipv4Value savedDestination_ = 0;
    int timer_ = -1;
    Completion completion_;
    ReplyCheck replyCheck_;
    bool attached_ = false;
    Ipv4Value router_ = 0;
    // The numbers last handed on from windowPeer_, oldest overwritten first; 0 is free.
    std::array<std::uint16_t, kRepeatWindow> received_{};
    std::size_t receivedNext_ = 0;
    // The same numbers for a look without a search; each is in received_ once.
    std::bitset<65536> inWindow_;
    Ipv4Value windowPeer_ = 0;
    DatagramHandler datagramHandler_;
    ErrorHandler errorHandler_;
};

}  // namespace kaldex
