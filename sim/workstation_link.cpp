/*
 * Runs the acknowledge-and-repeat exchange with each workstation, keyed by address. Receive
 * acknowledges each numbered request and uses last_ to tell a repeat from a new one. SendReply
 * numbers a reply, keeps it in pending_ and arms a timer whose callback, RepeatReply, sends it
 * again until OnAck removes it or the send limit is reached. Callbacks capture the address and
 * number rather than the entry, because pending_ grows and shrinks. Each pending entry owns one
 * timer, and every path that removes an entry cancels it.
 */
#include "sim/workstation_link.h"

#include <algorithm>

namespace kaldex::sim {

// Cancelling every timer keeps scheduled callbacks, which capture this, from running after
// destruction.
WorkstationLink::~WorkstationLink() {
    for (Pending& p : pending_) host_.Cancel(p.timer);
}

// Values below 1, such as 0 or -3, become 1, and values above kMaxOutstanding become
// kMaxOutstanding.
void WorkstationLink::SetOutstanding(int replies) { outstanding_ = std::clamp(replies, 1, kMaxOutstanding); }

WorkstationLink::Arrival WorkstationLink::Receive(Address source, std::uint16_t sequence,
                                                  std::span<const std::uint8_t> datagram) {
    // Under the no-acknowledgement fault the request is neither acknowledged nor recorded, so a
    // later copy of it counts as new.
    if (host_.Faults().noAck) return Arrival::Unanswered;
    // The acknowledgement goes out before the repeat check so that a repeated request is
    // acknowledged again; any reply is sent by the caller after this returns.
    SendAck(source, sequence);
    if (IsRepeat(source, datagram)) return Arrival::Repeat;
    // The workstation asks again only after the reply has reached it; a
    // router that keeps several outstanding waits for the acknowledgement.
    if (outstanding_ == 1) DropReply(source);
    return Arrival::New;
}

void WorkstationLink::OnAck(Address source, std::span<const std::uint8_t> payload) {
    // The payload carries the acknowledged number; a short payload, or a number with no pending
    // reply such as one already given up, is ignored.
    if (payload.size() < 2) return;
    const std::uint16_t sequence = Be16(payload.data());
    const auto it = Find(source, sequence);
    if (it == pending_.end()) return;
    Drop(it);
    // A later request with the same number and bytes is a new one.
    if (const auto last = last_.find(source); last != last_.end() && last->second.reply == sequence)
        last->second.answered = true;
}

void WorkstationLink::SendAck(Address to, std::uint16_t sequence) {
    std::uint8_t datagram[kHeader + 2] = {};
    SetBe16(datagram, cmd::kAck);
    SetBe16(datagram + kHeader, sequence);
    host_.Send(router_, to, datagram);
}

void WorkstationLink::SendUnnumbered(Address to, std::uint16_t command, const Bytes& payload) {
    host_.Send(router_, to, Datagram(command, 0, payload));
}

std::uint16_t WorkstationLink::SendReply(Address to, std::uint16_t command, const Bytes& payload) {
    // Numbers wrap from 65535 to 1 and skip 0, which LastRequest::reply uses for "no reply yet".
    if (++sequence_ == 0) sequence_ = 1;
    if (outstanding_ == 1) {
        DropReply(to);
    } else {
        // pending_ is oldest first, so the first match is the oldest; with a limit of 2 and two
        // held, a third reply gives up the first before it is queued.
        const auto held =
            std::count_if(pending_.begin(), pending_.end(), [to](const Pending& p) { return p.to == to; });
        if (held >= outstanding_) {
            const auto oldest =
                std::find_if(pending_.begin(), pending_.end(), [to](const Pending& p) { return p.to == to; });
            host_.Note(router_, "too many replies outstanding to " + Dotted(to) + "; " +
                                    CommandName(Be16(oldest->datagram.data())) + " given up");
            Drop(oldest);
        }
    }
    // Only the first reply sent after a request is tied to it; that number is what ResendReply
    // repeats and what OnAck marks answered.
    if (const auto last = last_.find(to); last != last_.end() && last->second.reply == 0)
        last->second.reply = sequence_;
    const std::uint16_t sequence = sequence_;
    Pending& p = pending_.emplace_back();
    p.to = to;
    p.datagram = Datagram(command, sequence, payload);
    p.sequence = sequence;
    p.sends = 1;
    // The callback finds its entry by address and number, so it still works after pending_ has
    // reallocated.
    p.timer = host_.Schedule(host_.Timing().replyRepeat, [this, to, sequence] { RepeatReply(to, sequence); });
    host_.Send(router_, to, p.datagram);  // last: p is not kept across it
    return sequence;
}

void WorkstationLink::ResendReply(Address to) {
    const auto last = last_.find(to);
    if (last == last_.end() || last->second.reply == 0) return;
    const auto it = Find(to, last->second.reply);
    if (it == pending_.end()) return;
    // The running timer is cancelled so the entry keeps a single timer; sends restarts at 0
    // because RepeatReply counts this send as the first.
    host_.Cancel(it->timer);
    it->sends = 0;
    RepeatReply(to, it->sequence);
}

void WorkstationLink::RepeatReply(Address to, std::uint16_t sequence) {
    const auto it = Find(to, sequence);
    if (it == pending_.end()) return;
    Pending& p = *it;
    // The timer that just fired is no longer held, so no later removal cancels it.
    p.timer = 0;
    // sends counts transmissions so far; with a limit of five the reply goes out five times, and
    // the fifth expiry gives it up without sending.
    if (p.sends >= host_.Timing().replySends) {
        host_.Note(router_, "no acknowledgement from " + Dotted(to) + " for " + CommandName(Be16(p.datagram.data())) +
                                "; given up");
        pending_.erase(it);
        return;
    }
    ++p.sends;
    p.timer = host_.Schedule(host_.Timing().replyRepeat, [this, to, sequence] { RepeatReply(to, sequence); });
    host_.Send(router_, to, p.datagram);
}

void WorkstationLink::DropReply(Address to) {
    // The timer of each removed entry is cancelled inside the predicate, before erase_if discards
    // the entry.
    std::erase_if(pending_, [this, to](const Pending& p) {
        if (p.to != to) return false;
        host_.Cancel(p.timer);
        return true;
    });
}

void WorkstationLink::DropAllReplies() {
    for (Pending& p : pending_) host_.Cancel(p.timer);
    pending_.clear();
}

std::vector<WorkstationLink::Pending>::iterator WorkstationLink::Find(Address to, std::uint16_t sequence) {
    return std::find_if(pending_.begin(), pending_.end(),
                        [to, sequence](const Pending& p) { return p.to == to && p.sequence == sequence; });
}

void WorkstationLink::Drop(std::vector<Pending>::iterator it) {
    host_.Cancel(it->timer);
    pending_.erase(it);
}

// A request counts as a repeat only if this workstation's last one matched byte for byte, header
// and number included, came less than repeatWindow milliseconds earlier and has no acknowledged
// reply. Any other request replaces the record and clears its reply number. A repeat does not
// refresh the record, so the window runs from the first copy.
bool WorkstationLink::IsRepeat(Address source, std::span<const std::uint8_t> datagram) {
    const std::int64_t now = host_.NowMs();
    LastRequest& last = last_[source];
    if (!last.datagram.empty() && !last.answered && now - last.at < host_.Timing().repeatWindow &&
        std::equal(datagram.begin(), datagram.end(), last.datagram.begin(), last.datagram.end()))
        return true;
    last.datagram.assign(datagram.begin(), datagram.end());
    last.at = now;
    last.reply = 0;
    last.answered = false;
    return false;
}

}  // namespace kaldex::sim
