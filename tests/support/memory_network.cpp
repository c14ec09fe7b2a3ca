/*
 * Implements the in-memory network and the manual loop declared in the header. A socket's SendTo
 * hands a datagram to MemoryNetwork::Route, which logs it, asks `fate` how many copies arrive and
 * injects each into the destination's inbox, or every host's for the broadcast address. Nothing is
 * read until ManualLoop::Pump calls the watched sockets' readers, which drain inboxes through
 * Receive. Advance interleaves due timers with whole-second ticks on the virtual clock. RawPeer
 * combines both to record raw datagrams at a host.
 */
#include "support/memory_network.h"

#include <poll.h>
#include <optional>

#include <algorithm>
#include <cstring>

#include "transport/byte_order.h"
#include "transport/udp_endpoint.h"

namespace kaldex::test {

// The two 16-bit fields sit at offsets 0 and 2; a datagram too short for a field yields 0 instead
// of reading past its end, so a 3-byte datagram has a command but sequence 0.
std::uint16_t Datagram::Command() const { return bytes.size() >= 2 ? GetU16(bytes.data()) : 0; }
std::uint16_t Datagram::Sequence() const { return bytes.size() >= 4 ? GetU16(bytes.data() + 2) : 0; }
Bytes Datagram::Payload() const { return bytes.size() > 4 ? Bytes(bytes.begin() + 4, bytes.end()) : Bytes{}; }

int MemorySocket::Open(std::uint16_t) {
    if (failOpen) return 1;
    open_ = true;
    return 0;
}

int MemorySocket::SendTo(Ipv4Value destination, std::uint16_t, const std::uint8_t* data, std::size_t length) {
    if (failSend) return 1;
    network_.Route(Datagram{address_, destination, Bytes(data, data + length)});
    return 0;
}

// An empty inbox returns false so a reader can stop. A datagram longer than capacity is cut and
// the rest lost: 3000 bytes into a 2048-byte buffer gives length 2048.
bool MemorySocket::Receive(Ipv4Value& source, std::uint8_t* buffer, std::size_t capacity, std::size_t& length) {
    if (inbox_.empty()) return false;
    Datagram d = std::move(inbox_.front());
    inbox_.pop_front();
    source = d.source;
    lastDestination_ = d.destination;
    length = std::min(capacity, d.bytes.size());  // the socket layer truncates
    if (length != 0) std::memcpy(buffer, d.bytes.data(), length);
    return true;
}

// With capacity 2 and two datagrams waiting, a third is only counted; capacity 0 turns the limit
// off.
void MemorySocket::Enqueue(Datagram d) {
    if (capacity != 0 && inbox_.size() >= capacity) {
        ++dropped_;
        return;
    }
    inbox_.push_back(std::move(d));
}

// The map lookup creates an empty slot for a new address and the socket is made only then, so
// adding the same address twice returns the same socket.
MemorySocket& MemoryNetwork::AddHost(Ipv4Value address) {
    auto& slot = hosts_[address];
    if (!slot) slot = std::make_unique<MemorySocket>(*this, address);
    return *slot;
}

std::vector<Datagram> MemoryNetwork::SentBy(Ipv4Value source) const {
    std::vector<Datagram> out;
    for (const Datagram& d : sent_)
        if (d.source == source) out.push_back(d);
    return out;
}

// Logged before fate is asked, so Sent() also holds lost datagrams; without fate each arrives
// once, and a count of 0 or less delivers nothing.
void MemoryNetwork::Route(Datagram d) {
    sent_.push_back(d);
    const int copies = fate ? fate(d) : 1;
    for (int i = 0; i < copies; ++i) Inject(d);
}

// A broadcast reaches every host, the sender included; a unicast to an address with no host
// vanishes. With broadcast_ 0 there is no broadcast address.
void MemoryNetwork::Inject(const Datagram& d) {
    if (broadcast_ != 0 && d.destination == broadcast_) {
        for (auto& [address, socket] : hosts_) socket->Enqueue(d);
        return;
    }
    auto it = hosts_.find(d.destination);
    if (it != hosts_.end()) it->second->Enqueue(d);
}

void ManualLoop::WatchReadable(DatagramSocket& socket, std::function<void()> onReadable) {
    watches_.push_back(Watch{&dynamic_cast<MemorySocket&>(socket), std::move(onReadable)});
}

void ManualLoop::StartTicker(std::function<void()> onTick) { tickers_.push_back(std::move(onTick)); }

// kNotWatched or an empty handler removes the watch, which is how a handler ends its own; a second
// call for the same descriptor replaces the first.
void ManualLoop::WatchDescriptor(int fd, unsigned wanted, ReadyFn onReady) {
    if (wanted == kNotWatched || !onReady) {
        descriptors_.erase(fd);
        return;
    }
    descriptors_[fd] = DescriptorWatch{wanted, std::move(onReady)};
}

TimerId ManualLoop::StartTimer(std::chrono::milliseconds delay, std::function<void()> fn) {
    return timers_.Start(now_ + std::max(delay, std::chrono::milliseconds(0)), std::move(fn));
}

void ManualLoop::CancelTimer(TimerId id) { timers_.Cancel(id); }

bool ManualLoop::RunDueTimers() { return timers_.RunDue(now_); }

// Zero timeout, so real descriptors are checked without blocking. Hang-up and error count as both
// ready kinds, then are masked by what was wanted. Each result is looked up again because an
// earlier handler may have removed the watch, and the handler is copied so one ending its own
// watch does not destroy itself while running.
bool ManualLoop::PollDescriptors() {
    if (descriptors_.empty()) return false;
    std::vector<pollfd> fds;
    for (const auto& [fd, watch] : descriptors_) {
        short events = 0;
        if (watch.wanted & kReadable) events |= POLLIN;
        if (watch.wanted & kWritable) events |= POLLOUT;
        fds.push_back(pollfd{fd, events, 0});
    }
    if (::poll(fds.data(), fds.size(), 0) <= 0) return false;
    bool any = false;
    for (const pollfd& p : fds) {
        const auto it = descriptors_.find(p.fd);
        if (p.revents == 0 || it == descriptors_.end()) continue;
        unsigned ready = 0;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) ready |= kReadable;
        if (p.revents & (POLLOUT | POLLHUP | POLLERR)) ready |= kWritable;
        ready &= it->second.wanted;
        if (ready == 0) continue;
        any = true;
        const ReadyFn onReady = it->second.onReady;
        onReady(ready);
    }
    return any;
}

void ManualLoop::Pump() {
    // Bounded, so that two peers echoing each other cannot hang a test.
    for (int rounds = 0; rounds < 100000; ++rounds) {
        bool any = RunDueTimers();
        // The size is read on every pass, so watches added by a handler are seen in the same
        // round.
        for (std::size_t i = 0; i < watches_.size(); ++i) {
            if (watches_[i].socket->HasData()) {
                any = true;
                watches_[i].onReadable();
            }
        }
        if (PollDescriptors()) any = true;
        if (!any) return;
    }
}

// From 0 with a timer at 1500 ms and a span of 2500: the tick at 1000 (then a pump), the timer at
// 1500, the tick at 2000, then the clock stops at 2500 with a final pump. A timer due exactly at a
// tick runs first.
void ManualLoop::Advance(std::chrono::milliseconds span) {
    using std::chrono::milliseconds;
    const milliseconds end = now_ + span;
    for (;;) {
        const milliseconds tick = lastTick_ + milliseconds(1000);
        const std::optional<milliseconds> due = timers_.NextDue();
        const bool timerFirst = due && *due <= tick;
        const milliseconds next = timerFirst ? *due : tick;
        if (next > end) break;
        now_ = std::max(now_, next);
        if (timerFirst) {
            RunDueTimers();
            continue;
        }
        lastTick_ = tick;
        for (std::size_t t = 0; t < tickers_.size(); ++t) tickers_[t]();
        Pump();
    }
    now_ = end;
    Pump();
}

void ManualLoop::Tick(int n) {
    for (int i = 0; i < n; ++i) Advance(std::chrono::milliseconds(1000));
}

// Frame(1, 7, {9}) gives 5 bytes: command 1 and sequence 7 in PutU16's order, then 9.
Bytes Frame(std::uint16_t command, std::uint16_t sequence, const Bytes& payload) {
    Bytes b(4 + payload.size());
    PutU16(b.data(), command);
    PutU16(b.data() + 2, sequence);
    std::copy(payload.begin(), payload.end(), b.begin() + 4);
    return b;
}

RawPeer::RawPeer(MemoryNetwork& network, ManualLoop& loop, Ipv4Value address) : socket_(network.AddHost(address)) {
    socket_.Open(ProtocolPort);
    loop.WatchReadable(socket_, [this] {
        Ipv4Value source = 0;
        std::uint8_t buffer[2048];  // routers take firmware blocks of 508 bytes
        std::size_t length = 0;
        // One datagram per call; Pump calls again while data waits.
        if (!socket_.Receive(source, buffer, sizeof buffer, length)) return;
        Datagram d;
        d.source = source;
        // The peer's own address, not LastDestination, so a broadcast is recorded as sent to this
        // peer.
        d.destination = socket_.Address();
        d.bytes.assign(buffer, buffer + length);
        inbox.push_back(d);
        if (onReceive) onReceive(inbox.back());
    });
}

void RawPeer::Send(Ipv4Value destination, const Bytes& bytes) {
    socket_.SendTo(destination, ProtocolPort, bytes.data(), bytes.size());
}

}  // namespace kaldex::test
