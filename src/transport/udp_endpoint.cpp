/*
 * Opens the socket, hooks it to the loop for readability and for the one-second ticker that drives
 * the timer table, then hands each datagram read to the delivery function, dropping any the source
 * filter excludes or sent from the local address.
 */
#include "transport/udp_endpoint.h"

#include <utility>

namespace kaldex {

UdpEndpoint::UdpEndpoint(DatagramSocket& socket, EventLoop& loop, Ipv4Value localAddress)
    : socket_(socket), loop_(loop), local_(localAddress) {}

int UdpEndpoint::OpenEndpoint(std::uint16_t port, Delivery delivery) {
    if (local_ == 0) return kNoLocalAddress;
    if (socket_.Open(port) != 0) return kSocketFailed;
    filter_ = 0;
    delivery_ = std::move(delivery);
    loop_.WatchReadable(socket_, [this] { ReceiveWaiting(); });
    // Clearing before the ticker starts drops timers left armed by an earlier open.
    timers_.Clear();
    loop_.StartTicker([this] { timers_.Tick(); });
    return 0;
}

int UdpEndpoint::SendDatagram(Ipv4Value destination, const std::uint8_t* data, std::size_t length) {
    // Every datagram goes to ProtocolPort, whatever port Open bound.
    return socket_.SendTo(destination, ProtocolPort, data, length) == 0 ? 0 : kSendRejected;
}

void UdpEndpoint::ReceiveWaiting() {
    for (int i = 0; i < kDatagramsPerWakeup; ++i) {
        Ipv4Value source = 0;
        std::size_t length = 0;
        // A false Receive ends this wakeup early.
        if (!socket_.Receive(source, buffer_, sizeof buffer_, length)) return;
        // The filter may change with each delivery (a log-in that ends, one that begins).
        if (filter_ != 0 && source != filter_) continue;
        if (!delivery_) continue;
        // We hear our own broadcasts.
        if (source == local_) continue;
        delivery_(source, buffer_, length);
    }
}

}  // namespace kaldex
