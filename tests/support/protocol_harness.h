#pragma once
// The tool's protocol on 10.0.0.1 and a scripted router on 10.0.0.2, over the
// in-memory network with manual ticks. The router side is written byte by
// byte in the tests; the harness only acknowledges its numbered datagrams
// (unless told not to) and records what it received.

#include <gtest/gtest.h>

#include <vector>

#include "protocol/protocol.h"
#include "support/memory_network.h"

namespace kaldex::test {

inline constexpr Ipv4Value kTool = 0x0A000001u;     // 10.0.0.1
inline constexpr Ipv4Value kRouterA = 0x0A000002u;  // 10.0.0.2
inline constexpr Ipv4Value kRouterB = 0x0A000003u;  // 10.0.0.3
inline constexpr Ipv4Value kScanAddress = 0x0A0000FFu;

class ProtocolHarness : public ::testing::Test {
protected:
    ProtocolHarness();
    void SetUp() override;

    // Datagrams the router received, acknowledgements left out.
    std::vector<Datagram> Requests() const;
    std::vector<Datagram> RequestsOf(Command command) const;
    const Datagram& LastRequest() const;
    // The router answers: unnumbered unless a sequence is given.
    void Reply(Command command, const Bytes& payload, std::uint16_t sequence = 0);
    void ReplyFrom(RawPeer& peer, Command command, const Bytes& payload, std::uint16_t sequence = 0);
    // Logs in to router A without a password; OpenAccepted with these counts (8-byte payload).
    void LogIn(std::uint16_t targets = 0, std::uint16_t routes = 0, std::uint16_t filters = 0);
    void Pump() { loop.Pump(); }
    void Tick(int n = 1) { loop.Tick(n); }

    MemoryNetwork net;
    ManualLoop loop;
    MemorySocket& socket;
    UdpEndpoint endpoint;
    TransactionEngine engine;
    Protocol protocol;
    RawPeer router;          // 10.0.0.2
    RawPeer other;           // 10.0.0.3
    bool routerAcks = true;  // router A acknowledges numbered datagrams
    bool otherAcks = true;
    std::vector<int> errors;  // what reached the error report function
    std::vector<LoginResult> logins;
};

// Builders for router payloads, written out here rather than shared with the
// tool's encoders so that one mistake cannot hide on both sides.
Bytes Be16(std::uint16_t v);
Bytes Be32(std::uint32_t v);
Bytes Text(const std::string& s, std::size_t width);
Bytes Cat(std::initializer_list<Bytes> parts);

}  // namespace kaldex::test
