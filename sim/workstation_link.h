#pragma once
// The reliable exchange with the workstations. Every numbered datagram from
// a workstation is acknowledged at once; the numbered reply (if the command
// has one) follows the acknowledgement, never precedes it, because a
// numbered datagram that reaches the tool while its request still waits for
// the acknowledgement ends the tool's log-in. A reply is repeated every
// second until the workstation acknowledges it or sends its next request (it
// sends one only after the reply), at most five times. A request repeated by
// the same workstation with the same number and bytes, shortly after and
// before its reply was acknowledged, is acknowledged again but not executed
// twice. Reports go out unnumbered.
//
// With more than one reply outstanding, as a router is free to keep, a
// reply stays outstanding at the next request and is repeated on its own
// timer until it is acknowledged or given up; the oldest is given up when
// a workstation would have more than that many. A repeat of an older reply
// then follows newer ones.

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "sim/router_host.h"

namespace kaldex::sim {

class WorkstationLink {
public:
    enum class Arrival {
        New,         // acknowledged; to be executed
        Repeat,      // acknowledged again; executed before
        Unanswered,  // neither acknowledged nor to be executed (no acknowledgements at all)
    };

    WorkstationLink(Router& router, RouterHost& host) : router_(router), host_(host) {}
    ~WorkstationLink();
    WorkstationLink(const WorkstationLink&) = delete;
    WorkstationLink& operator=(const WorkstationLink&) = delete;

    // A numbered request (the whole datagram).
    Arrival Receive(Address source, std::uint16_t sequence, std::span<const std::uint8_t> datagram);
    void OnAck(Address source, std::span<const std::uint8_t> payload);

    void SendUnnumbered(Address to, std::uint16_t command, const Bytes& payload);
    // Sends a numbered reply and repeats it until acknowledged; returns its number.
    std::uint16_t SendReply(Address to, std::uint16_t command, const Bytes& payload);
    // The reply to the last request, if it still waits for its
    // acknowledgement, goes again with a fresh count.
    void ResendReply(Address to);
    // Every reply to the workstation still outstanding is given up.
    void DropReply(Address to);
    void DropAllReplies();

    // Replies outstanding to one workstation at once (1 to kMaxOutstanding).
    void SetOutstanding(int replies);
    int Outstanding() const { return outstanding_; }

    // A new log-in or transfer numbers from 1 again: the last request is no
    // longer one that could be repeated.
    void Forget(Address source) { last_.erase(source); }
    void ForgetAll() { last_.clear(); }

private:
    struct Pending {
        Address to = 0;
        Bytes datagram;
        std::uint16_t sequence = 0;
        int sends = 0;
        RouterHost::TimerId timer = 0;
    };
    struct LastRequest {
        Bytes datagram;
        std::int64_t at = 0;
        std::uint16_t reply = 0;  // the number of its reply, once sent
        bool answered = false;    // its reply has been acknowledged
    };

    void SendAck(Address to, std::uint16_t sequence);
    void RepeatReply(Address to, std::uint16_t sequence);
    bool IsRepeat(Address source, std::span<const std::uint8_t> datagram);
    std::vector<Pending>::iterator Find(Address to, std::uint16_t sequence);
    void Drop(std::vector<Pending>::iterator it);

    Router& router_;
    RouterHost& host_;
    int outstanding_ = 1;
    std::uint16_t sequence_ = 0;
    std::vector<Pending> pending_;  // oldest first
    std::map<Address, LastRequest> last_;
};

}  // namespace kaldex::sim
