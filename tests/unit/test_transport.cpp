#include <gtest/gtest.h>

#include <algorithm>

#include "support/memory_network.h"
#include "transport/byte_order.h"
#include "transport/transaction_engine.h"
#include "transport/udp_endpoint.h"

namespace kaldex {
namespace {

using test::Bytes;
using test::Frame;

TEST(ByteOrder, WireBigEndianImageLittleEndianShortPayloadReadsZero) {
    Bytes b(8, 0);
    PutU32(b.data(), 0x12345678u);
    PutU16(b.data() + 4, 0xABCDu);
    EXPECT_EQ(b, (Bytes{0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD, 0x00, 0x00}));
    EXPECT_EQ(GetU32(b.data()), 0x12345678u);
    EXPECT_EQ(GetU16(b.data() + 4), 0xABCDu);
    PutLeU32(b.data(), 0x12345678u);
    PutLeU16(b.data() + 4, 0xABCDu);
    EXPECT_EQ(b, (Bytes{0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB, 0x00, 0x00}));
    EXPECT_EQ(GetLeU16(b.data() + 4), 0xABCDu);

    // A reader stops at the payload's end, even inside a field.
    const Bytes p = {0x41, 0x42, 0x00, 0x43, 0x01};
    const PayloadReader r(p.data(), p.size());
    EXPECT_EQ(r.U16(3), 0x4301u);
    EXPECT_EQ(r.U16(4), 0x0100u);
    EXPECT_EQ(r.U32(5), 0u);
    EXPECT_EQ(r.Text(0, 5), "AB");
    EXPECT_EQ(r.Text(3, 10), std::string("C\x01"));
    EXPECT_EQ(r.At(5), nullptr);
    EXPECT_EQ(PayloadReader(nullptr, 9).Length(), 0u);
}

TEST(TimerTable, ArmedWithNFiresOnTickNPlusOne) {
    TimerTable t;
    int fired = 0;
    EXPECT_EQ(t.ArmTimer([&] { ++fired; }, 1), 0);
    t.Tick();
    EXPECT_EQ(fired, 0);
    t.Tick();
    EXPECT_EQ(fired, 1);
    t.Tick();
    EXPECT_EQ(fired, 1);

    EXPECT_EQ(t.ArmTimer([&] { ++fired; }, 0), 0);
    t.Tick();
    EXPECT_EQ(fired, 2);
}

TEST(TimerTable, FullTableRefusesAndCancelIgnoresBadSlots) {
    TimerTable t;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(t.ArmTimer([] {}, 5), i);
    EXPECT_EQ(t.ArmTimer([] {}, 5), -1);
    t.CancelTimer(-1);
    t.CancelTimer(10);
    EXPECT_EQ(t.ArmedCount(), 10);
    t.CancelTimer(3);
    EXPECT_EQ(t.ArmTimer([] {}, 5), 3);  // lowest free slot
}

TEST(TimerTable, FunctionMayRearmItsOwnSlot) {
    TimerTable t;
    int fired = 0;
    std::function<void()> again = [&] {
        if (++fired < 3) {
            EXPECT_EQ(t.ArmTimer(again, 0), 0);
        }
    };
    t.ArmTimer(again, 0);
    for (int i = 0; i < 5; ++i) t.Tick();
    EXPECT_EQ(fired, 3);
}

// A timer that has run down but not yet fired keeps its slot; taking it would
// lose that time-out for good.
TEST(TimerTable, ExpiredSlotIsNotTakenBeforeItFires) {
    TimerTable t;
    int first = 0, second = 0;
    t.ArmTimer([&] { ++first; }, 1);
    t.Tick();                                        // count now 0, function not yet run
    EXPECT_EQ(t.ArmTimer([&] { ++second; }, 0), 1);  // the next empty slot
    t.Tick();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(t.ArmedCount(), 0);
}

constexpr Ipv4Value kLocal = 0x0A000001u;   // 10.0.0.1
constexpr Ipv4Value kRouter = 0x0A000002u;  // 10.0.0.2
constexpr Ipv4Value kOther = 0x0A000003u;   // 10.0.0.3
constexpr Ipv4Value kBroadcast = 0x0A0000FFu;

// The tool's engine on 10.0.0.1 with two scripted hosts beside it.
class Engine : public ::testing::Test {
protected:
    Engine()
        : net(kBroadcast),
          socket(net.AddHost(kLocal)),
          endpoint(socket, loop, kLocal),
          engine(endpoint),
          router(net, loop, kRouter),
          other(net, loop, kOther) {}

    void SetUp() override {
        ASSERT_EQ(engine.StartEngine(
                      ProtocolPort,
                      [this](Ipv4Value s, std::uint16_t c, std::uint16_t q, const std::uint8_t* p, std::size_t n) {
                          handed.push_back(test::Datagram{s, kLocal, Frame(c, q, p ? Bytes(p, p + n) : Bytes{})});
                      },
                      [this](int code) { errors.push_back(code); }),
                  0);
    }

    int SendReliable(Ipv4Value to, std::uint16_t command, const Bytes& payload = {}) {
        return engine.SendRequest(to, command, payload.data(), payload.size(), true,
                                  [this](Ipv4Value r) { completed.push_back(r); });
    }
    Bytes Ack(std::uint16_t sequence) {
        return Frame(0xFF00, 0, {std::uint8_t(sequence >> 8), std::uint8_t(sequence)});
    }
    std::vector<test::Datagram> FromTool() const { return net.SentBy(kLocal); }

    test::MemoryNetwork net;
    test::ManualLoop loop;
    test::MemorySocket& socket;
    UdpEndpoint endpoint;
    TransactionEngine engine;
    test::RawPeer router;
    test::RawPeer other;
    std::vector<test::Datagram> handed;
    std::vector<int> errors;
    std::vector<Ipv4Value> completed;
};

TEST_F(Engine, ReliableRequestIsFramedNumberedAndCompletedByItsAck) {
    EXPECT_EQ(SendReliable(kRouter, 0x1011, {0xFF, 0x00, 0x02}), 1);
    loop.Pump();
    ASSERT_EQ(router.inbox.size(), 1u);
    EXPECT_EQ(router.inbox[0].bytes, (Bytes{0x10, 0x11, 0x00, 0x01, 0xFF, 0x00, 0x02}));

    router.Send(kLocal, Ack(1));
    loop.Pump();
    EXPECT_EQ(completed, std::vector<Ipv4Value>{kRouter});
    EXPECT_FALSE(engine.Pending());
    EXPECT_EQ(SendReliable(kRouter, 0x1011), 2);
    // Unreliable datagrams carry 0 and report the last reliable number.
    EXPECT_EQ(engine.SendRequest(kOther, 0xF031, nullptr, 0, false), -1);  // still pending
    router.Send(kLocal, Ack(2));
    loop.Pump();
    EXPECT_EQ(engine.SendRequest(kOther, 0xF031, nullptr, 0, false), 2);
    EXPECT_EQ(other.inbox.back().bytes, (Bytes{0xF0, 0x31, 0x00, 0x00}));
}

TEST_F(Engine, NumberingSkipsZeroWhenItWraps) {
    // 0 asks for no acknowledgement, so a wrapped number must not be 0.
    for (int expected = 1; expected <= 65535; ++expected) {
        ASSERT_EQ(SendReliable(kRouter, 0x1011), expected);
        router.Send(kLocal, Ack(static_cast<std::uint16_t>(expected)));
        loop.Pump();
    }
    router.inbox.clear();
    EXPECT_EQ(SendReliable(kRouter, 0x1011) & 0xFFFF, 1);
    loop.Pump();
    EXPECT_EQ(router.inbox.at(0).bytes, (Bytes{0x10, 0x11, 0x00, 0x01}));
    router.Send(kLocal, Ack(1));
    loop.Pump();
    EXPECT_FALSE(engine.Pending());
    EXPECT_EQ(completed.size(), 65536u);
}

TEST_F(Engine, LengthWithoutPayloadSendsZeros) {
    engine.SendRequest(kRouter, 0x1005, nullptr, 3, false);
    loop.Pump();
    EXPECT_EQ(router.inbox.at(0).bytes, (Bytes{0x10, 0x05, 0, 0, 0, 0, 0}));
}

TEST_F(Engine, SecondReliableRequestIsRefusedWith8999) {
    SendReliable(kRouter, 0x1011);
    EXPECT_EQ(SendReliable(kRouter, 0x1012), -1);
    EXPECT_EQ(errors, std::vector<int>{8999});
    loop.Pump();
    ASSERT_EQ(router.inbox.size(), 1u);
    EXPECT_EQ(router.inbox[0].Command(), 0x1011);
    // The refused request did not take over the pending one's completion.
    router.Send(kLocal, Ack(1));
    loop.Pump();
    EXPECT_EQ(completed.size(), 1u);
}

TEST_F(Engine, SilentRouterSeesThreeTransmissionsThen8888Once) {
    SendReliable(kRouter, 0x1001);
    loop.Pump();
    loop.Tick(3);
    EXPECT_EQ(router.inbox.size(), 1u);  // armed with 3: fires on the 4th tick
    loop.Tick(1);
    EXPECT_EQ(router.inbox.size(), 2u);
    loop.Tick(4);
    EXPECT_EQ(router.inbox.size(), 3u);
    EXPECT_TRUE(errors.empty());
    loop.Tick(4);
    EXPECT_EQ(errors, std::vector<int>{8888});
    loop.Tick(20);
    EXPECT_EQ(router.inbox.size(), 3u);
    EXPECT_EQ(errors.size(), 1u);
    for (const auto& d : router.inbox) EXPECT_EQ(d.Sequence(), 1);
    EXPECT_FALSE(engine.Pending());
    EXPECT_EQ(SendReliable(kRouter, 0x1001), 2);  // idle again at once
}

TEST_F(Engine, AckMustMatchSequenceAndHost) {
    SendReliable(kRouter, 0x1001);
    loop.Pump();
    router.Send(kLocal, Ack(7));                 // wrong number
    other.Send(kLocal, Ack(1));                  // right number, wrong host
    router.Send(kLocal, Frame(0xFF00, 0, {0}));  // too short to carry a number
    loop.Pump();
    EXPECT_TRUE(engine.Pending());
    EXPECT_TRUE(completed.empty());
    EXPECT_TRUE(handed.empty());
    router.Send(kLocal, Ack(1));
    loop.Pump();
    EXPECT_FALSE(engine.Pending());
}

TEST_F(Engine, NumberedDatagramFromAttachedRouterWhilePendingIs8777) {
    engine.AttachRouter(kRouter);
    SendReliable(kRouter, 0x1011);
    router.Send(kLocal, Frame(0x3011, 9, {1, 2, 3}));
    loop.Pump();
    EXPECT_EQ(errors, std::vector<int>{8777});
    EXPECT_TRUE(handed.empty());
    // It was still acknowledged.
    ASSERT_FALSE(router.inbox.empty());
    EXPECT_EQ(router.inbox.back().bytes, Ack(9));
    // Unnumbered datagrams pass while pending.
    router.Send(kLocal, Frame(0x0F01, 0, {5}));
    loop.Pump();
    EXPECT_EQ(handed.size(), 1u);
}

TEST_F(Engine, RepeatOfTheLastDatagramWhilePendingIsAckedAndDropped) {
    engine.AttachRouter(kRouter);
    router.Send(kLocal, Frame(0x3011, 5, {1}));
    loop.Pump();
    ASSERT_EQ(handed.size(), 1u);
    // Our acknowledgement was lost: the router sends its reply again while
    // our next request waits for its own acknowledgement.
    SendReliable(kRouter, 0x1011);
    router.Send(kLocal, Frame(0x3011, 5, {1}));
    loop.Pump();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(handed.size(), 1u);
    EXPECT_EQ(router.inbox.back().bytes, Ack(5));
    EXPECT_TRUE(engine.Pending());
    // Anything else numbered still breaks the rule.
    router.Send(kLocal, Frame(0x3011, 6, {1}));
    loop.Pump();
    EXPECT_EQ(errors, std::vector<int>{8777});
}

TEST_F(Engine, TheAwaitedReplyCompletesARequestWhoseAckWasLost) {
    engine.AttachRouter(kRouter);
    // The protocol awaits 0x3011 now, and nothing else.
    engine.SetReplyCheck([](std::uint16_t command, const std::uint8_t*, std::size_t) { return command == 0x3011; });
    SendReliable(kRouter, 0x1011);
    router.Send(kLocal, Frame(0x3011, 9, {1, 2, 3}));  // its acknowledgement of our request was lost
    loop.Pump();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(completed.size(), 1u);  // before the reply is handed on, as an ack would have come
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_FALSE(engine.Pending());
    EXPECT_EQ(router.inbox.back().bytes, Ack(9));
    loop.Tick(10);
    EXPECT_EQ(FromTool().size(), 2u);  // the request and the ack: no retransmission after all

    // Anything but the awaited reply still breaks the rule.
    SendReliable(kRouter, 0x1011);
    router.Send(kLocal, Frame(0x3012, 10, {1}));
    loop.Pump();
    EXPECT_EQ(errors, std::vector<int>{8777});
    EXPECT_EQ(handed.size(), 1u);
}

TEST_F(Engine, DuringALogInTheAwaitedAnswerCompletesTheOpenRequest) {
    // Not attached yet: the router's answer to the open request overtakes
    // the lost acknowledgement, and the next request may follow at once.
    engine.SetReplyCheck([](std::uint16_t command, const std::uint8_t*, std::size_t) { return command == 0x3001; });
    SendReliable(kRouter, 0x1001);
    other.Send(kLocal, Frame(0x3001, 7, {1}));  // another host's says nothing about ours
    router.Send(kLocal, Frame(0x3001, 7, {1}));
    loop.Pump();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(completed.size(), 1u);
    EXPECT_EQ(handed.size(), 2u);
    EXPECT_FALSE(engine.Pending());
    EXPECT_GE(SendReliable(kRouter, 0x1011), 0);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Engine, DuringALogInARepeatedChallengeIsAckedAndDropped) {
    // Our acknowledgement of the challenge was lost: the router repeats it
    // while the user types the password. Only the router we log in to counts.
    SendReliable(kRouter, 0x1001);
    router.Send(kLocal, Ack(1));
    router.Send(kLocal, Frame(0x1004, 5, {0, 7}));
    loop.Pump();
    ASSERT_EQ(handed.size(), 1u);
    router.Send(kLocal, Frame(0x1004, 5, {0, 7}));
    loop.Pump();
    EXPECT_EQ(handed.size(), 1u);
    EXPECT_EQ(router.inbox.back().bytes, Ack(5));
    other.Send(kLocal, Frame(0x1004, 5, {0, 7}));  // not our peer: handed on as before
    loop.Pump();
    EXPECT_EQ(handed.size(), 2u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Engine, DuplicatesFromAttachedRouterAreAckedTwiceHandedOnce) {
    engine.AttachRouter(kRouter);
    router.Send(kLocal, Frame(0x3011, 5, {1}));
    router.Send(kLocal, Frame(0x3011, 5, {1}));
    loop.Pump();
    EXPECT_EQ(handed.size(), 1u);
    ASSERT_EQ(router.inbox.size(), 2u);
    EXPECT_EQ(router.inbox[0].bytes, Ack(5));
    EXPECT_EQ(router.inbox[1].bytes, Ack(5));
    router.Send(kLocal, Frame(0x3011, 6, {1}));
    loop.Pump();
    EXPECT_EQ(handed.size(), 2u);
}

// A router may keep several datagrams outstanding and retransmit each on
// its own timer, so a repeat may come after newer datagrams. The engine
// drops exact repeats of its peer's latest numbers, and nothing else.
struct WindowCase {
    const char* name;
    bool attached;                       // else logging in: the peer is our last request's destination
    std::vector<std::uint16_t> earlier;  // numbers handed on from the router, in order
    enum Between { Nothing, Detach, OtherDestination } between;
    bool pending;  // a request of ours awaits its acknowledgement
    Ipv4Value from;
    std::uint16_t number;
    enum Outcome { Dropped, HandedOn, Violation } outcome;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::uint16_t> Numbers(std::uint16_t first, std::size_t count) {
    std::vector<std::uint16_t> numbers;
    for (std::size_t i = 0; i < count; ++i) numbers.push_back(static_cast<std::uint16_t>(first + i));
    return numbers;
}

class EngineWindow : public Engine, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(EngineWindow, RepeatsOfRecentNumbersFromThePeerAreAckedAndDropped) {
    const WindowCase& c = GetParam();
    auto talkTo = [this](Ipv4Value to, test::RawPeer& peer) {
        const int n = SendReliable(to, 0x1001);
        peer.Send(kLocal, Ack(static_cast<std::uint16_t>(n)));
        loop.Pump();
    };
    if (c.attached)
        engine.AttachRouter(kRouter);
    else
        talkTo(kRouter, router);
    for (const std::uint16_t n : c.earlier) router.Send(kLocal, Frame(0x3011, n, {1}));
    loop.Pump();
    ASSERT_EQ(handed.size(), c.earlier.size());
    switch (c.between) {
    case WindowCase::Nothing: break;
    case WindowCase::Detach:
        engine.DetachRouter();
        talkTo(kRouter, router);
        break;
    case WindowCase::OtherDestination:
        talkTo(kOther, other);
        talkTo(kRouter, router);
        break;
    }
    if (c.pending) SendReliable(kRouter, 0x1011);
    test::RawPeer& sender = c.from == kRouter ? router : other;
    sender.inbox.clear();
    sender.Send(kLocal, Frame(0x3011, c.number, {2}));
    loop.Pump();

    ASSERT_FALSE(sender.inbox.empty());
    EXPECT_EQ(sender.inbox.back().bytes, Ack(c.number));  // acknowledged whatever follows
    switch (c.outcome) {
    case WindowCase::Dropped:
        EXPECT_EQ(handed.size(), c.earlier.size());
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(engine.Pending(), c.pending);
        break;
    case WindowCase::HandedOn:
        ASSERT_EQ(handed.size(), c.earlier.size() + 1);
        EXPECT_EQ(handed.back().Sequence(), c.number);
        EXPECT_TRUE(errors.empty());
        break;
    case WindowCase::Violation:
        EXPECT_EQ(handed.size(), c.earlier.size());
        EXPECT_EQ(errors, std::vector<int>{8777});
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineWindow,
    ::testing::Values(
        WindowCase{"OlderRepeatNotPending", true, Numbers(1, 6), WindowCase::Nothing, false, kRouter, 2,
                   WindowCase::Dropped},
        WindowCase{"OlderRepeatPending", true, Numbers(1, 6), WindowCase::Nothing, true, kRouter, 2,
                   WindowCase::Dropped},
        // OpenAccepted again after a table read of 40 entries.
        WindowCase{"RepeatAfterATableRead", true, Numbers(1, 41), WindowCase::Nothing, true, kRouter, 1,
                   WindowCase::Dropped},
        WindowCase{"OldestInTheWindow", true, Numbers(1, TransactionEngine::kRepeatWindow), WindowCase::Nothing, true,
                   kRouter, 1, WindowCase::Dropped},
        WindowCase{
            "OlderRepeatDuringALogIn", false, {3, 4, 5}, WindowCase::Nothing, true, kRouter, 3, WindowCase::Dropped},
        // 0 is never a number: 65535 is followed by 1.
        WindowCase{"RepeatAcrossTheWrap",
                   true,
                   {65533, 65534, 65535, 1, 2},
                   WindowCase::Nothing,
                   true,
                   kRouter,
                   65534,
                   WindowCase::Dropped},
        // Older than the window: taken as a new datagram, with the rules for one.
        WindowCase{"BeyondTheWindowNotPending", true, Numbers(1, TransactionEngine::kRepeatWindow + 1),
                   WindowCase::Nothing, false, kRouter, 1, WindowCase::HandedOn},
        WindowCase{"BeyondTheWindowPending", true, Numbers(1, TransactionEngine::kRepeatWindow + 1),
                   WindowCase::Nothing, true, kRouter, 1, WindowCase::Violation},
        WindowCase{"UnrelatedWhilePending", true, Numbers(1, 6), WindowCase::Nothing, true, kRouter, 9,
                   WindowCase::Violation},
        WindowCase{"AnotherHostsNumber", false, {3, 4, 5}, WindowCase::Nothing, true, kOther, 4, WindowCase::HandedOn},
        WindowCase{"ForgottenAtADetach", true, {3, 4, 5}, WindowCase::Detach, false, kRouter, 4, WindowCase::HandedOn},
        WindowCase{"ForgottenForAnotherDestination",
                   false,
                   {3, 4, 5},
                   WindowCase::OtherDestination,
                   false,
                   kRouter,
                   4,
                   WindowCase::HandedOn}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

TEST_F(Engine, AckClassWhileDetachedIsNeitherAckedNorHandedOn) {
    router.Send(kLocal, Frame(0xFF10, 3));
    router.Send(kLocal, Frame(0xFF00, 0, {0, 1}));
    loop.Pump();
    EXPECT_TRUE(router.inbox.empty());
    EXPECT_TRUE(handed.empty());
    // Numbered ordinary datagrams are acknowledged even while detached.
    router.Send(kLocal, Frame(0x3031, 4, Bytes(16)));
    loop.Pump();
    EXPECT_EQ(handed.size(), 1u);
    EXPECT_EQ(router.inbox.at(0).bytes, Ack(4));
}

TEST_F(Engine, AttachFiltersOtherHostsAndDetachResetsNumbering) {
    SendReliable(kRouter, 0x1001);
    router.Send(kLocal, Ack(1));
    loop.Pump();
    engine.AttachRouter(kRouter);
    SendReliable(kRouter, 0x1011);
    EXPECT_EQ(engine.SendRequest(kRouter, 0x1003, nullptr, 0, false), -1);
    other.Send(kLocal, Frame(0x3031, 8, Bytes(16)));
    loop.Pump();
    EXPECT_TRUE(other.inbox.empty());  // dropped before any acknowledgement
    EXPECT_TRUE(handed.empty());

    engine.DetachRouter();
    EXPECT_FALSE(engine.Pending());
    EXPECT_EQ(SendReliable(kRouter, 0x1001), 1);
    other.Send(kLocal, Frame(0x3031, 0, Bytes(16)));
    loop.Pump();
    EXPECT_EQ(handed.size(), 1u);
    // A retransmission timer left over from before fires harmlessly.
    router.Send(kLocal, Ack(1));
    loop.Pump();
    loop.Tick(10);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Engine, OtherTimersNeverTakeTheRetransmissionSlot) {
    SendReliable(kRouter, 0x1001);
    loop.Tick(3);                  // retransmission timer has run down
    endpoint.ArmTimer([] {}, 30);  // armed in that last second
    loop.Tick(9);
    EXPECT_EQ(router.inbox.size(), 3u);
    EXPECT_EQ(errors, std::vector<int>{8888});
}

TEST_F(Engine, TimerLeftOverFromBeforeDetachDoesNotDriveTheNextRequest) {
    SendReliable(kRouter, 0x1001);
    loop.Tick(2);
    engine.DetachRouter();
    router.inbox.clear();
    SendReliable(kRouter, 0x1001);  // the old timer would fire in two ticks
    loop.Tick(11);
    EXPECT_EQ(router.inbox.size(), 3u);  // at 0, 4 and 8, not earlier
    EXPECT_TRUE(errors.empty());
    loop.Tick();
    EXPECT_EQ(errors, std::vector<int>{8888});
    loop.Tick(20);
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(Engine, RejectedSendsReportCode1) {
    socket.failSend = true;
    EXPECT_EQ(SendReliable(kRouter, 0x1001), -1);
    EXPECT_FALSE(engine.Pending());
    EXPECT_EQ(engine.SendRequest(kRouter, 0x1003, nullptr, 0, false), -1);
    EXPECT_EQ(errors, (std::vector<int>{1, 1}));
    // An acknowledgement that cannot be sent is reported, and the datagram still handed on.
    router.Send(kLocal, Frame(0x3031, 2, Bytes(16)));
    loop.Pump();
    EXPECT_EQ(errors, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(handed.size(), 1u);
}

TEST_F(Engine, ShortDatagramsHaveNoPayload) {
    router.Send(kLocal, Frame(0x3031, 0));
    router.Send(kLocal, Bytes{0x30});
    loop.Pump();
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].bytes.size(), 4u);
    EXPECT_EQ(handed[1].Command(), 0x3000);
}

TEST_F(Engine, SurvivesLossAndDuplicationOnTheWire) {
    int n = 0;
    // Lose the first transmission and duplicate everything else.
    net.fate = [&n](const test::Datagram& d) { return d.source == kLocal && n++ == 0 ? 0 : 2; };
    router.onReceive = [this](const test::Datagram& d) {
        if (d.Sequence() != 0) router.Send(kLocal, Ack(d.Sequence()));
    };
    SendReliable(kRouter, 0x1011);
    loop.Pump();
    EXPECT_TRUE(completed.empty());
    loop.Tick(4);
    EXPECT_EQ(completed.size(), 1u);  // the duplicate ack finds nothing pending
    EXPECT_TRUE(errors.empty());
}

class Endpoint : public ::testing::Test {
protected:
    Endpoint() : net(kBroadcast), socket(net.AddHost(kLocal)), router(net, loop, kRouter), other(net, loop, kOther) {}
    test::MemoryNetwork net;
    test::ManualLoop loop;
    test::MemorySocket& socket;
    test::RawPeer router;
    test::RawPeer other;
};

TEST_F(Endpoint, OpenResults) {
    UdpEndpoint noAddress(socket, loop, 0);
    EXPECT_EQ(noAddress.OpenEndpoint(ProtocolPort, nullptr), -1000);
    socket.failOpen = true;
    UdpEndpoint failing(socket, loop, kLocal);
    EXPECT_EQ(failing.OpenEndpoint(ProtocolPort, nullptr), 1);
}

TEST_F(Endpoint, DropsOwnBroadcastsAndFilteredSources) {
    UdpEndpoint endpoint(socket, loop, kLocal);
    std::vector<Ipv4Value> from;
    ASSERT_EQ(
        endpoint.OpenEndpoint(ProtocolPort, [&](Ipv4Value s, const std::uint8_t*, std::size_t) { from.push_back(s); }),
        0);
    const Bytes scan = Frame(0xF031, 0);
    endpoint.SendDatagram(kBroadcast, scan.data(), scan.size());
    loop.Pump();
    EXPECT_TRUE(from.empty());
    EXPECT_EQ(router.inbox.size(), 1u);

    endpoint.SetSourceFilter(kRouter);
    other.Send(kLocal, scan);
    router.Send(kLocal, scan);
    loop.Pump();
    EXPECT_EQ(from, std::vector<Ipv4Value>{kRouter});
    endpoint.SetSourceFilter(0);
    other.Send(kLocal, scan);
    loop.Pump();
    EXPECT_EQ(from.back(), kOther);
}

// The test plays the loop: it calls the readiness function itself.
class WakeUps final : public EventLoop {
public:
    void WatchReadable(DatagramSocket&, std::function<void()> onReadable) override { readable = std::move(onReadable); }
    void StartTicker(std::function<void()>) override {}
    std::function<void()> readable;
};

TEST_F(Endpoint, OneWakeUpReadsWhatWaitsUpToItsShareAndFiltersEachDatagram) {
    WakeUps wakeUps;
    UdpEndpoint endpoint(socket, wakeUps, kLocal);
    std::vector<Ipv4Value> from;
    ASSERT_EQ(endpoint.OpenEndpoint(ProtocolPort,
                                    [&](Ipv4Value s, const std::uint8_t*, std::size_t) {
                                        from.push_back(s);
                                        // As a log-in does: from now on only this router.
                                        if (from.size() == 2) endpoint.SetSourceFilter(kRouter);
                                    }),
              0);
    // A scan's answers, all there at once.
    const Bytes answer = Frame(0x3031, 0, Bytes(16));
    const std::size_t share = UdpEndpoint::kDatagramsPerWakeup;
    other.Send(kLocal, answer);
    for (std::size_t i = 0; i < share + 10; ++i) (i == 1 ? other : router).Send(kLocal, answer);
    wakeUps.readable();
    // A share read: the other host's second answer, behind the filter, among them.
    ASSERT_EQ(from.size(), share - 1);
    EXPECT_EQ(from[0], kOther);
    EXPECT_EQ(from[1], kRouter);
    EXPECT_EQ(std::count(from.begin(), from.end(), kOther), 1);
    wakeUps.readable();
    EXPECT_EQ(from.size(), share + 11 - 1);
    EXPECT_FALSE(socket.HasData());
}

TEST_F(Endpoint, LongDatagramIsTruncatedTo500Bytes) {
    UdpEndpoint endpoint(socket, loop, kLocal);
    std::size_t got = 0;
    endpoint.OpenEndpoint(ProtocolPort, [&](Ipv4Value, const std::uint8_t*, std::size_t n) { got = n; });
    router.Send(kLocal, Bytes(600, 1));
    loop.Pump();
    EXPECT_EQ(got, 500u);
}

}  // namespace
}  // namespace kaldex
