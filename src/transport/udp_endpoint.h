#pragma once
// The one UDP endpoint of the program, its datagram header and its timer
// table. Everything here runs on the loop's thread.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "transport/address.h"
#include "transport/event_loop.h"
#include "transport/result_code.h"
#include "transport/timer_table.h"

namespace kaldex {

inline constexpr std::uint16_t ProtocolPort = 1532;
inline constexpr std::size_t kHeaderSize = 4;
inline constexpr std::size_t kMaxDatagram = 500;
inline constexpr std::uint16_t kAcknowledgeCommand = 0xFF00;

class UdpEndpoint {
public:
    using Delivery = std::function<void(Ipv4Value source, const std::uint8_t* data, std::size_t length)>;

    // localAddress is the setting IpAddress; 0 means the workstation has none.
    UdpEndpoint(DatagramSocket& socket, EventLoop& loop, Ipv4Value localAddress);

    // 0 on success; kNoLocalAddress without a local address; kSocketFailed when the socket fails.
    int OpenEndpoint(std::uint16_t port, Delivery delivery);
    // 0 on success, kSendRejected when the socket layer rejects the send.
    int SendDatagram(Ipv4Value destination, const std::uint8_t* data, std::size_t length);
    // Only datagrams from this address are delivered from now on (0: all).
    void SetSourceFilter(Ipv4Value source) { filter_ = source; }

    int ArmTimer(TimerTable::Function function, int count) { return timers_.ArmTimer(std::move(function), count); }
    void CancelTimer(int slot) { timers_.CancelTimer(slot); }

    Ipv4Value LocalAddress() const { return local_; }
    TimerTable& Timers() { return timers_; }

    // One readiness signal: read and deliver the datagrams waiting, up to
    // kDatagramsPerWakeup (the loop calls again for the rest, after its
    // tick if one is due). A scan's answers come all at once: the socket's
    // buffer must be emptied as fast as it fills.
    void ReceiveWaiting();
    static constexpr int kDatagramsPerWakeup = 256;

private:
    DatagramSocket& socket_;
    EventLoop& loop_;
    Ipv4Value local_;
    Ipv4Value filter_ = 0;
    Delivery delivery_;
    TimerTable timers_;
    std::uint8_t buffer_[kMaxDatagram] = {};
};

}  // namespace kaldex
