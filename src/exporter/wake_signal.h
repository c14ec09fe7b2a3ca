#pragma once
// A descriptor the poll loop watches beside the router socket, so that
// other threads (and a signal handler) can wake the loop thread: an eventfd
// dressed as a datagram socket, since that is what the loop watches.

#include "transport/event_loop.h"

namespace kaldex::exporter {

class WakeSignal final : public DatagramSocket {
public:
    WakeSignal();
    ~WakeSignal() override;
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    bool Valid() const { return fd_ >= 0; }
    // Any thread, and signal handlers: async-signal-safe.
    void Wake() const;
    // The loop thread, when the descriptor is readable: clears it.
    void Clear() const;

    // DatagramSocket: only the descriptor is of use.
    int Open(std::uint16_t) override { return fd_ >= 0 ? 0 : 1; }
    int SendTo(Ipv4Value, std::uint16_t, const std::uint8_t*, std::size_t) override { return 1; }
    bool Receive(Ipv4Value&, std::uint8_t*, std::size_t, std::size_t&) override { return false; }
    int Handle() const override { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace kaldex::exporter
