#include "sim/workstation_link.h"

#include <algorithm>

namespace kaldex::sim {

WorkstationLink::~WorkstationLink() {
    for (auto& [to, p] : pending_) host_.Cancel(p.timer);
}

WorkstationLink::Arrival WorkstationLink::Receive(Address source, std::uint16_t sequence,
                                                  std::span<const std::uint8_t> datagram) {
    if (host_.Faults().noAck) return Arrival::Unanswered;
    SendAck(source, sequence);
    if (IsRepeat(source, datagram)) return Arrival::Repeat;
    // The workstation asks again only after the reply has reached it.
    DropReply(source);
    return Arrival::New;
}

void WorkstationLink::OnAck(Address source, std::span<const std::uint8_t> payload) {
    if (payload.size() < 2) return;
    const auto it = pending_.find(source);
    if (it == pending_.end() || it->second.sequence != Be16(payload.data())) return;
    DropReply(source);
    // A later request with the same number and bytes is a new one.
    if (const auto last = last_.find(source); last != last_.end()) last->second.answered = true;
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
    if (++sequence_ == 0) sequence_ = 1;
    DropReply(to);
    Pending& p = pending_[to];
    p.datagram = Datagram(command, sequence_, payload);
    p.sequence = sequence_;
    p.sends = 1;
    host_.Send(router_, to, p.datagram);
    p.timer = host_.Schedule(host_.Timing().replyRepeat, [this, to] { RepeatReply(to); });
    return sequence_;
}

void WorkstationLink::ResendReply(Address to) {
    const auto it = pending_.find(to);
    if (it == pending_.end()) return;
    host_.Cancel(it->second.timer);
    it->second.sends = 0;
    RepeatReply(to);
}

void WorkstationLink::RepeatReply(Address to) {
    const auto it = pending_.find(to);
    if (it == pending_.end()) return;
    Pending& p = it->second;
    p.timer = 0;
    if (p.sends >= host_.Timing().replySends) {
        host_.Note(router_, "no acknowledgement from " + Dotted(to) + " for " +
                                CommandName(Be16(p.datagram.data())) + "; given up");
        pending_.erase(it);
        return;
    }
    ++p.sends;
    host_.Send(router_, to, p.datagram);
    p.timer = host_.Schedule(host_.Timing().replyRepeat, [this, to] { RepeatReply(to); });
}

void WorkstationLink::DropReply(Address to) {
    const auto it = pending_.find(to);
    if (it == pending_.end()) return;
    host_.Cancel(it->second.timer);
    pending_.erase(it);
}

void WorkstationLink::DropAllReplies() {
    for (auto& [to, p] : pending_) host_.Cancel(p.timer);
    pending_.clear();
}

bool WorkstationLink::IsRepeat(Address source, std::span<const std::uint8_t> datagram) {
    const std::int64_t now = host_.NowMs();
    LastRequest& last = last_[source];
    if (!last.datagram.empty() && !last.answered && now - last.at < host_.Timing().repeatWindow &&
        std::equal(datagram.begin(), datagram.end(), last.datagram.begin(), last.datagram.end()))
        return true;
    last.datagram.assign(datagram.begin(), datagram.end());
    last.at = now;
    last.answered = false;
    return false;
}

}  // namespace kaldex::sim
