#pragma once
// The real UDP socket and a poll()-based loop for command-line programs.

#include <chrono>
#include <deque>
#include <functional>
#include <map>

#include "transport/due_timers.h"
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

// The receive buffer asked for: room for the scan answers of 1000 routers
// arriving at once. A 20-byte ScanReply costs the buffer its whole kernel
// buffer, 832 bytes on loopback (more behind many network cards, about
// 2 KiB), so 1000 answers need about 830 KiB on loopback. The kernel
// doubles what it is asked for to cover that overhead: 1 MiB asked is 2 MiB
// granted, room for about 2500 answers on loopback or 1000 of 2 KiB.
// Without CAP_NET_ADMIN net.core.rmem_max caps the value asked for.
inline constexpr int kScanReceiveBuffer = 1 << 20;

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
    // The kernel's own drop counter of the socket (SO_RXQ_OVFL with each
    // datagram, SO_MEMINFO when asked, which also sees drops after the last
    // datagram read).
    std::uint64_t DroppedDatagrams() override;

    // The receive buffer to ask for at Open (0: the system's default).
    void SetReceiveBuffer(int bytes) { receiveBufferWanted_ = bytes; }
    // What the kernel granted, as it reports it (twice the value it took);
    // 0 before Open.
    int ReceiveBufferBytes() const { return receiveBuffer_; }

    Ipv4Value BoundAddress() const { return bindAddress_; }
    bool IsOpen() const { return fd_ >= 0; }
    // A closed socket reports descriptor -1, which poll() skips.
    void Close();

private:
    Ipv4Value bindAddress_;
    PortSharing sharing_;
    // A value of the kernel's counter, newer or older than the last seen
    // (each datagram carries the value from when it was queued).
    void SeeDropCounter(std::uint32_t counter);

    int fd_ = -1;
    int lockFd_ = -1;
    int lastError_ = 0;
    int receiveBufferWanted_ = kScanReceiveBuffer;
    int receiveBuffer_ = 0;
    std::uint32_t dropCounter_ = 0;  // the kernel's, as last seen
    std::uint64_t dropped_ = 0;      // since Open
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
    DueTimers<Clock::time_point> timers_;
    std::function<void()> onTick_;
    Clock::time_point nextTick_{};
};

}  // namespace kaldex
