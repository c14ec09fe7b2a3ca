#pragma once
// The real UDP socket and a poll()-based loop for command-line programs.

#include <chrono>
#include <deque>
#include <functional>
#include <map>

#include "transport/event_loop.h"

namespace kaldex {

// Whether another program of ours may bind the same address and port.
// Address reuse is on for every socket, so that a simulated router on this
// host can bind 127.0.0.x beside the tool; but two tools on one address and
// port would split the answers between them (the kernel hands each unicast
// datagram to the socket bound last). Exclusive sockets therefore hold a
// lock named after the address and port (an abstract Unix socket, gone with
// the process) from before binding until Close.
enum class PortSharing { Exclusive, Shared };

class PosixUdpSocket : public DatagramSocket {
public:
    // bindAddress lets a simulator bind 127.0.0.x; the tool binds INADDR_ANY.
    explicit PosixUdpSocket(Ipv4Value bindAddress = 0, PortSharing sharing = PortSharing::Exclusive)
        : bindAddress_(bindAddress), sharing_(sharing) {}
    ~PosixUdpSocket() override;
    PosixUdpSocket(const PosixUdpSocket&) = delete;
    PosixUdpSocket& operator=(const PosixUdpSocket&) = delete;

    int Open(std::uint16_t port) override;
    int SendTo(Ipv4Value destination, std::uint16_t port, const std::uint8_t* data, std::size_t length) override;
    bool Receive(Ipv4Value& source, std::uint8_t* buffer, std::size_t capacity, std::size_t& length) override;
    int Handle() const override { return fd_; }
    int LastError() const override { return lastError_; }

    Ipv4Value BoundAddress() const { return bindAddress_; }
    bool IsOpen() const { return fd_ >= 0; }
    // A closed socket reports descriptor -1, which poll() skips.
    void Close();

private:
    Ipv4Value bindAddress_;
    PortSharing sharing_;
    int fd_ = -1;
    int lockFd_ = -1;
    int lastError_ = 0;
};

class PollLoop final : public EventLoop {
public:
    void WatchReadable(DatagramSocket& socket, std::function<void()> onReadable) override;
    void StartTicker(std::function<void()> onTick) override;
    void WatchDescriptor(int fd, unsigned wanted, ReadyFn onReady) override;
    TimerId StartTimer(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void CancelTimer(TimerId id) override;
    // Runs until the predicate holds or the time limit has passed; true if it held.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // Runs for the given time.
    void RunFor(std::chrono::milliseconds duration);

private:
    using Clock = std::chrono::steady_clock;
    struct Watch {
        DatagramSocket* socket;
        std::function<void()> onReadable;
    };
    struct DescriptorWatch {
        unsigned wanted = kNotWatched;
        ReadyFn onReady;
    };
    // Runs the timers that are due; true if any ran.
    bool RunDueTimers();

    // A deque, so that a handler may add watches while it runs.
    std::deque<Watch> watches_;
    std::map<int, DescriptorWatch> descriptors_;
    // By due time, then by id: timers due together run in the order started.
    std::map<std::pair<Clock::time_point, TimerId>, std::function<void()>> timers_;
    std::map<TimerId, Clock::time_point> timerDue_;
    TimerId lastTimer_ = 0;
    std::function<void()> onTick_;
    Clock::time_point nextTick_{};
};

}  // namespace kaldex
