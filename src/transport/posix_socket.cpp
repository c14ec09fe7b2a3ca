#include "transport/posix_socket.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kaldex {

PosixUdpSocket::~PosixUdpSocket() { Close(); }

void PosixUdpSocket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
}

namespace {

// The port lock: binding the abstract name fails with EADDRINUSE while
// another process (or socket) holds it. The -1 result leaves errno set.
int LockPort(Ipv4Value address, std::uint16_t port) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    // sun_path[0] stays NUL: the abstract namespace, nothing on disk.
    const int length = std::snprintf(name.sun_path + 1, sizeof name.sun_path - 1, "kaldex-udp-%08x-%u",
                                     static_cast<unsigned>(address), static_cast<unsigned>(port));
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(length));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&name), size) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Asks for the receive buffer: past net.core.rmem_max when the process may
// (CAP_NET_ADMIN), else as far as rmem_max allows. Returns what the kernel
// granted; a failure leaves the default, which works, only with less room.
int AskForReceiveBuffer(int fd, int bytes) {
    if (bytes > 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    int granted = 0;
    socklen_t size = sizeof granted;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &size) != 0) return 0;
    return granted;
}

}  // namespace

int PosixUdpSocket::Open(std::uint16_t port) {
    if (fd_ >= 0) return 0;
    if (sharing_ == PortSharing::Exclusive) {
        lockFd_ = LockPort(bindAddress_, port);
        if (lockFd_ < 0) {
            lastError_ = errno;
            return 1;
        }
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        lastError_ = errno;
        Close();
        return 1;
    }
    const int on = 1;
    // Broadcast for scans and the loader start; address reuse so that a
    // simulated router on this host can bind 127.0.0.x on the same port.
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        lastError_ = errno;
        ::close(fd);
        Close();
        return 1;
    }
    // Both before binding: nothing may arrive unaccounted. The drop counter
    // is a report, not a need; without it drops go unseen, as before.
    receiveBuffer_ = AskForReceiveBuffer(fd, receiveBufferWanted_);
    ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    dropCounter_ = 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(bindAddress_);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        lastError_ = errno;
        ::close(fd);
        Close();
        return 1;
    }
    fd_ = fd;
    return 0;
}

void PosixUdpSocket::SeeDropCounter(std::uint32_t counter) {
    // The counter wraps; a datagram queued before the last look carries an older value.
    const auto increase = static_cast<std::int32_t>(counter - dropCounter_);
    if (increase <= 0) return;
    dropped_ += static_cast<std::uint32_t>(increase);
    dropCounter_ = counter;
}

std::uint64_t PosixUdpSocket::DroppedDatagrams() {
    if (fd_ >= 0) {
        std::uint32_t info[SK_MEMINFO_VARS] = {};
        socklen_t size = sizeof info;
        if (::getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, info, &size) == 0 && size > SK_MEMINFO_DROPS * sizeof info[0])
            SeeDropCounter(info[SK_MEMINFO_DROPS]);
    }
    return dropped_;
}

int PosixUdpSocket::SendTo(Ipv4Value destination, std::uint16_t port, const std::uint8_t* data, std::size_t length) {
    if (fd_ < 0) return 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(destination);
    const ssize_t n = ::sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    if (n < 0 || static_cast<std::size_t>(n) != length) {
        lastError_ = errno;
        return 1;
    }
    return 0;
}

bool PosixUdpSocket::Receive(Ipv4Value& source, std::uint8_t* buffer, std::size_t capacity, std::size_t& length) {
    if (fd_ < 0) return false;
    sockaddr_in a{};
    iovec data{buffer, capacity};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
    msghdr message{};
    message.msg_name = &a;
    message.msg_namelen = sizeof a;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &message, MSG_DONTWAIT);
    if (n < 0) {
        lastError_ = errno;
        return false;
    }
    // Present once the socket has dropped anything: the count when this datagram was queued.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
        std::uint32_t counter = 0;
        std::memcpy(&counter, CMSG_DATA(c), sizeof counter);
        SeeDropCounter(counter);
    }
    source = ntohl(a.sin_addr.s_addr);
    length = static_cast<std::size_t>(n);
    return true;
}

void PollLoop::WatchReadable(DatagramSocket& socket, std::function<void()> onReadable) {
    watches_.push_back(Watch{&socket, std::move(onReadable)});
}

void PollLoop::StartTicker(std::function<void()> onTick) {
    onTick_ = std::move(onTick);
    nextTick_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
}

void PollLoop::WatchDescriptor(int fd, unsigned wanted, ReadyFn onReady) {
    if (wanted == kNotWatched || !onReady) {
        descriptors_.erase(fd);
        return;
    }
    descriptors_[fd] = DescriptorWatch{wanted, std::move(onReady)};
}

TimerId PollLoop::StartTimer(std::chrono::milliseconds delay, std::function<void()> fn) {
    return timers_.Start(Clock::now() + delay, std::move(fn));
}

void PollLoop::CancelTimer(TimerId id) { timers_.Cancel(id); }

bool PollLoop::RunDueTimers() {
    // What was due on entry: a timer started by one of them is due later
    // than that, so that zero delays cannot starve the sockets.
    return timers_.RunDue(Clock::now());
}

bool PollLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    std::vector<pollfd> fds;
    while (!(done && done())) {
        const auto now = Clock::now();
        if (now >= end) return false;
        if (onTick_ && now >= nextTick_) {
            // After a stall the missed ticks fold into one, as a platform
            // timer's would; a burst would time out requests whose
            // acknowledgements are already waiting in the socket.
            nextTick_ += std::chrono::seconds(1);
            if (nextTick_ <= now) nextTick_ = now + std::chrono::seconds(1);
            onTick_();
            continue;
        }
        if (RunDueTimers()) continue;
        auto wake = end;
        if (onTick_ && nextTick_ < wake) wake = nextTick_;
        if (const auto due = timers_.NextDue(); due && *due < wake) wake = *due;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
        fds.clear();
        for (const Watch& w : watches_) fds.push_back(pollfd{w.socket->Handle(), POLLIN, 0});
        const std::size_t sockets = fds.size();
        for (const auto& [fd, watch] : descriptors_) {
            short events = 0;
            if (watch.wanted & kReadable) events |= POLLIN;
            if (watch.wanted & kWritable) events |= POLLOUT;
            fds.push_back(pollfd{fd, events, 0});
        }
        // Look without waiting first. An answer on loopback is usually there
        // already, and a poll that may not wait skips registering with every
        // socket's wait queue, which costs about as much as the poll itself.
        int r = ::poll(fds.data(), fds.size(), 0);
        if (r == 0) r = ::poll(fds.data(), fds.size(), static_cast<int>(wait) + 1);
        if (r <= 0) continue;
        // Only the watches polled; a handler may add more.
        for (std::size_t i = 0; i < sockets; ++i)
            if (fds[i].revents & POLLIN) watches_[i].onReadable();
        // A handler may have ended or replaced the watch of a later descriptor.
        for (std::size_t i = sockets; i < fds.size(); ++i) {
            const short revents = fds[i].revents;
            if (revents == 0) continue;
            const auto it = descriptors_.find(fds[i].fd);
            if (it == descriptors_.end()) continue;
            unsigned ready = 0;
            if (revents & (POLLIN | POLLHUP | POLLERR)) ready |= kReadable;
            if (revents & (POLLOUT | POLLHUP | POLLERR)) ready |= kWritable;
            ready &= it->second.wanted;
            if (ready == 0) continue;
            // A copy: the handler may end its own watch.
            const ReadyFn onReady = it->second.onReady;
            onReady(ready);
        }
    }
    return true;
}

void PollLoop::RunFor(std::chrono::milliseconds duration) { RunUntil(nullptr, duration); }

}  // namespace kaldex
