#pragma once
// What the transport needs from its host program: a datagram socket, a way to
// be told when it is readable, and a one-second tick. The GUI plugs in its
// own loop, command-line programs use PollLoop, tests use a manual loop.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "transport/address.h"

namespace kaldex {

class DatagramSocket {
public:
    virtual ~DatagramSocket() = default;
    // Create, allow broadcast and bind to INADDR_ANY:port. 0 on success, 1 on failure.
    virtual int Open(std::uint16_t port) = 0;
    // 0 on success, 1 when the socket layer rejects the send.
    virtual int SendTo(Ipv4Value destination, std::uint16_t port, const std::uint8_t* data, std::size_t length) = 0;
    // Reads one datagram if there is one; false when none is waiting or the read failed.
    virtual bool Receive(Ipv4Value& source, std::uint8_t* buffer, std::size_t capacity, std::size_t& length) = 0;
    // The descriptor a poll loop can wait on, or -1.
    virtual int Handle() const { return -1; }
    // The platform's last error number, for the message shown when opening fails.
    virtual int LastError() const { return 0; }
    // Datagrams that arrived but were dropped before they could be read (a
    // full receive buffer), counted from the opening on; 0 where unknown.
    virtual std::uint64_t DroppedDatagrams() { return 0; }
};

class EventLoop {
public:
    virtual ~EventLoop() = default;
    // Calls onReadable on the loop's thread whenever the socket has a datagram.
    virtual void WatchReadable(DatagramSocket& socket, std::function<void()> onReadable) = 0;
    // Calls onTick once a second on the loop's thread.
    virtual void StartTicker(std::function<void()> onTick) = 0;
};

}  // namespace kaldex
