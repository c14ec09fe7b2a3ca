#pragma once
// An in-memory datagram network and a manual event loop: engines and scripted
// peers exchange datagrams with no socket and no clock. Time moves only when a
// test calls Tick().

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "transport/due_timers.h"
#include "transport/event_loop.h"

namespace kaldex::test {

using Bytes = std::vector<std::uint8_t>;

struct Datagram {
    Ipv4Value source = 0;
    Ipv4Value destination = 0;
    Bytes bytes;

    std::uint16_t Command() const;
    std::uint16_t Sequence() const;
    Bytes Payload() const;
};

class MemoryNetwork;

class MemorySocket final : public DatagramSocket {
public:
    MemorySocket(MemoryNetwork& network, Ipv4Value address) : network_(network), address_(address) {}
    int Open(std::uint16_t port) override;
    int SendTo(Ipv4Value destination, std::uint16_t port, const std::uint8_t* data, std::size_t length) override;
    bool Receive(Ipv4Value& source, std::uint8_t* buffer, std::size_t capacity, std::size_t& length) override;

    std::uint64_t DroppedDatagrams() override { return dropped_; }

    Ipv4Value Address() const { return address_; }
    bool HasData() const { return !inbox_.empty(); }
    // Where the datagram last received was sent to (the broadcast address for a broadcast).
    Ipv4Value LastDestination() const { return lastDestination_; }
    // A datagram that finds `capacity` waiting is dropped and counted, as
    // by a full receive buffer.
    void Enqueue(Datagram d);

    bool failOpen = false;
    bool failSend = false;
    std::size_t capacity = 0;  // datagrams waiting at most; 0: no limit

private:
    MemoryNetwork& network_;
    Ipv4Value address_;
    Ipv4Value lastDestination_ = 0;
    bool open_ = false;
    std::deque<Datagram> inbox_;
    std::uint64_t dropped_ = 0;
};

class MemoryNetwork {
public:
    explicit MemoryNetwork(Ipv4Value broadcast = 0) : broadcast_(broadcast) {}

    // The socket lives as long as the network.
    MemorySocket& AddHost(Ipv4Value address);

    // Decides how many copies of a datagram arrive (0 loses it, 2 duplicates it).
    std::function<int(const Datagram&)> fate;

    // Every datagram sent, in order, including lost ones.
    const std::vector<Datagram>& Sent() const { return sent_; }
    std::vector<Datagram> SentBy(Ipv4Value source) const;
    void ClearLog() { sent_.clear(); }

    // Puts a datagram on the wire as if its source had sent it (for delays).
    void Inject(const Datagram& d);

    void Route(Datagram d);

private:
    Ipv4Value broadcast_;
    std::map<Ipv4Value, std::unique_ptr<MemorySocket>> hosts_;
    std::vector<Datagram> sent_;
};

// Delivers readiness, ticks and timers on demand, on a virtual clock that
// moves only when a test says so. Real descriptors (a resolver's sockets)
// are looked at without waiting whenever the loop is pumped.
class ManualLoop final : public EventLoop {
public:
    void WatchReadable(DatagramSocket& socket, std::function<void()> onReadable) override;
    void StartTicker(std::function<void()> onTick) override;
    void WatchDescriptor(int fd, unsigned wanted, ReadyFn onReady) override;
    TimerId StartTimer(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void CancelTimer(TimerId id) override;
    // Refused unless `fineTimers`: most tests count one question per tick.
    bool CallAfter(std::chrono::milliseconds delay, std::function<void()> function) override {
        return fineTimers && EventLoop::CallAfter(delay, std::move(function));
    }
    bool fineTimers = false;

    // Hands every waiting datagram to its reader and runs the timers that
    // are due, until the network is quiet.
    void Pump();
    // n seconds pass; each ends with a tick and a pump.
    void Tick(int n = 1);
    // Time passes: timers run at their time, a tick at every whole second
    // (each followed by a pump).
    void Advance(std::chrono::milliseconds span);
    // Virtual time since the loop was made.
    std::chrono::milliseconds Now() const { return now_; }
    std::size_t PendingTimers() const { return timers_.Count(); }

private:
    struct Watch {
        MemorySocket* socket;
        std::function<void()> onReadable;
    };
    struct DescriptorWatch {
        unsigned wanted = kNotWatched;
        ReadyFn onReady;
    };
    bool RunDueTimers();
    bool PollDescriptors();

    std::vector<Watch> watches_;
    std::vector<std::function<void()>> tickers_;
    std::map<int, DescriptorWatch> descriptors_;
    DueTimers<std::chrono::milliseconds> timers_;
    std::chrono::milliseconds now_{0};
    std::chrono::milliseconds lastTick_{0};
};

Bytes Frame(std::uint16_t command, std::uint16_t sequence, const Bytes& payload = {});

// A host on the memory network that records what reaches it and sends raw
// bytes; tests script the router side with it byte by byte.
class RawPeer {
public:
    RawPeer(MemoryNetwork& network, ManualLoop& loop, Ipv4Value address);
    void Send(Ipv4Value destination, const Bytes& bytes);
    Ipv4Value Address() const { return socket_.Address(); }

    std::vector<Datagram> inbox;
    // Called for each datagram after it is recorded.
    std::function<void(const Datagram&)> onReceive;

private:
    MemorySocket& socket_;
};

}  // namespace kaldex::test
