// Real sockets on loopback: the tool's endpoint on 0.0.0.0:1532 and a router
// stand-in bound to 127.0.0.2:1532 on the same host.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "support/memory_network.h"
#include "transport/posix_socket.h"
#include "transport/transaction_engine.h"

namespace kaldex {
namespace {

using namespace std::chrono_literals;
constexpr Ipv4Value kLocal = 0x7F000001u;   // 127.0.0.1
constexpr Ipv4Value kRouter = 0x7F000002u;  // 127.0.0.2

TEST(UdpLoopback, EndpointAndPeerExchangeAndOwnAddressIsDropped) {
    PollLoop loop;
    PosixUdpSocket toolSocket;  // INADDR_ANY
    UdpEndpoint endpoint(toolSocket, loop, kLocal);
    TransactionEngine engine(endpoint);
    std::vector<std::pair<Ipv4Value, std::uint16_t>> handed;
    std::vector<int> errors;
    ASSERT_EQ(engine.StartEngine(
                  ProtocolPort,
                  [&](Ipv4Value s, std::uint16_t c, std::uint16_t, const std::uint8_t*, std::size_t) {
                      handed.emplace_back(s, c);
                  },
                  [&](int e) { errors.push_back(e); }),
              0)
        << "errno " << toolSocket.LastError();

    PosixUdpSocket routerSocket(kRouter);
    ASSERT_EQ(routerSocket.Open(ProtocolPort), 0) << "errno " << routerSocket.LastError();
    std::vector<test::Bytes> routerGot;
    loop.WatchReadable(routerSocket, [&] {
        Ipv4Value s = 0;
        std::uint8_t buf[2048];
        std::size_t n = 0;
        if (!routerSocket.Receive(s, buf, sizeof buf, n)) return;
        routerGot.emplace_back(buf, buf + n);
        const test::Bytes d(buf, buf + n);
        // Acknowledge numbered requests, then answer with an unnumbered reply.
        if (test::Datagram{s, kRouter, d}.Sequence() != 0) {
            const test::Bytes ack = test::Frame(0xFF00, 0, {d[2], d[3]});
            routerSocket.SendTo(s, ProtocolPort, ack.data(), ack.size());
            const test::Bytes reply = test::Frame(0x3031, 0, test::Bytes(16));
            routerSocket.SendTo(s, ProtocolPort, reply.data(), reply.size());
        }
    });

    bool acked = false;
    const std::uint8_t payload[3] = {0xFF, 0, 0};
    EXPECT_EQ(engine.SendRequest(kRouter, 0x1011, payload, 3, true, [&](Ipv4Value r) { acked = r == kRouter; }), 1);
    EXPECT_TRUE(loop.RunUntil([&] { return acked && !handed.empty(); }, 3s));
    ASSERT_EQ(routerGot.size(), 1u);
    EXPECT_EQ(routerGot[0], (test::Bytes{0x10, 0x11, 0, 1, 0xFF, 0, 0}));
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], std::make_pair(kRouter, std::uint16_t{0x3031}));

    // A datagram whose source is the tool's own address never reaches the protocol.
    PosixUdpSocket self(kLocal);
    ASSERT_EQ(self.Open(0), 0);
    const test::Bytes own = test::Frame(0x3031, 0, test::Bytes(16));
    ASSERT_EQ(self.SendTo(kLocal, ProtocolPort, own.data(), own.size()), 0);
    // Follow it with one from the router, so we know the first was read.
    const test::Bytes marker = test::Frame(0x3032, 0, test::Bytes(52));
    ASSERT_EQ(routerSocket.SendTo(kLocal, ProtocolPort, marker.data(), marker.size()), 0);
    EXPECT_TRUE(loop.RunUntil([&] { return handed.size() >= 2; }, 2s));
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[1], std::make_pair(kRouter, std::uint16_t{0x3032}));
    EXPECT_TRUE(errors.empty());
}

TEST(UdpLoopback, OnlyOneOfOurProgramsHoldsAnAddressAndPort) {
    PosixUdpSocket first;
    ASSERT_EQ(first.Open(ProtocolPort), 0) << first.LastError();
    PosixUdpSocket second;
    EXPECT_EQ(second.Open(ProtocolPort), 1);
    EXPECT_EQ(second.LastError(), EADDRINUSE);
    // Simulated routers share the port by design, on the tool's host too.
    PosixUdpSocket router(kRouter, PortSharing::Shared), again(kRouter, PortSharing::Shared);
    EXPECT_EQ(router.Open(ProtocolPort), 0);
    EXPECT_EQ(again.Open(ProtocolPort), 0);
    // Closing gives the port back.
    first.Close();
    EXPECT_EQ(second.Open(ProtocolPort), 0) << second.LastError();
}

// Sends `count` scan answers to the socket and reads what arrived; the
// number read.
int FloodAndRead(PosixUdpSocket& sender, PosixUdpSocket& receiver, std::uint16_t port, int count) {
    const test::Bytes answer = test::Frame(0x3031, 0, test::Bytes(16));
    for (int i = 0; i < count; ++i) sender.SendTo(kLocal, port, answer.data(), answer.size());
    int read = 0;
    Ipv4Value source = 0;
    std::uint8_t buffer[64];
    std::size_t length = 0;
    // Loopback delivers within the send call.
    while (receiver.Receive(source, buffer, sizeof buffer, length)) ++read;
    return read;
}

TEST(UdpLoopback, TheReceiveBufferHoldsAThousandAnswersAndDropsAreCountedOnce) {
    constexpr std::uint16_t kPort = 15323;
    PosixUdpSocket sender(kRouter, PortSharing::Shared);
    ASSERT_EQ(sender.Open(kPort), 0);

    // As much as asked, or as rmem_max lets an unprivileged process have (the kernel doubles it).
    PosixUdpSocket tool(kLocal);
    ASSERT_EQ(tool.Open(kPort), 0) << tool.LastError();
    int rmemMax = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> rmemMax;
    const int asked = ::geteuid() == 0 ? kScanReceiveBuffer : std::min(kScanReceiveBuffer, rmemMax);
    EXPECT_EQ(tool.ReceiveBufferBytes(), 2 * asked);
    if (tool.ReceiveBufferBytes() >= 2 * kScanReceiveBuffer) {
        EXPECT_EQ(FloodAndRead(sender, tool, kPort, 1000), 1000);
        EXPECT_EQ(tool.DroppedDatagrams(), 0u);
    }
    tool.Close();

    // The smallest buffer the kernel gives holds a few; the rest are
    // counted, each once, whether seen with a later datagram or by asking.
    PosixUdpSocket tiny(kLocal);
    tiny.SetReceiveBuffer(1);
    ASSERT_EQ(tiny.Open(kPort), 0);
    EXPECT_LT(tiny.ReceiveBufferBytes(), 16384);
    int read = FloodAndRead(sender, tiny, kPort, 100);
    EXPECT_GT(read, 0);
    EXPECT_LT(read, 100);
    EXPECT_EQ(tiny.DroppedDatagrams(), static_cast<std::uint64_t>(100 - read));
    // Counted from the opening on, across rounds.
    read += FloodAndRead(sender, tiny, kPort, 100);
    EXPECT_EQ(tiny.DroppedDatagrams(), static_cast<std::uint64_t>(200 - read));
}

}  // namespace
}  // namespace kaldex
