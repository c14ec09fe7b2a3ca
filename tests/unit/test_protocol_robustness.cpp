// The protocol under a hostile or lossy network: random datagrams in every
// state must neither crash nor leave it waiting for ever, and a whole session
// over a network that loses and duplicates datagrams must end either with the
// right configuration or with a reported error and a clean slate.

#include <gtest/gtest.h>

#include <random>

#include "config/text.h"
#include "support/protocol_harness.h"

namespace kaldex {
namespace {

using namespace test;

// Commands a router may send; three random datagrams in four draw from these, and the rest carry
// an arbitrary 16-bit command value.
constexpr Command kRouterCommands[] = {
    Command::LoaderReady,    Command::StatusReport,      Command::Close,
    Command::Disconnect,     Command::Challenge,         Command::OpenAccepted,
    Command::OpenRefused,    Command::SetPasswordResult, Command::EntryData,
    Command::AccountingData, Command::WriteEntryResult,  Command::WriteSettingsResult,
    Command::ScanReply,      Command::OverviewReply,
};

// The states a random run starts from; BringTo reaches each through the public calls alone.
enum class Start { Idle, Scanning, OpenSent, ChallengeReceived, LoggedIn, Reading, Monitoring };

class RandomDatagrams : public ProtocolHarness, public ::testing::WithParamInterface<Start> {
protected:
    // Issues the requests each state needs, and the final Pump delivers what they sent.
    // ChallengeReceived first pumps the open request out, then answers it with sequence 1.
    void BringTo(Start s) {
        switch (s) {
        case Start::Idle: break;
        case Start::Scanning:
            protocol.Discovery().ScanRouters([](const RouterDescriptor&) {});
            protocol.Discovery().ScanOverview([](const OverviewRecord&) {});
            break;
        case Start::OpenSent: protocol.Login().OpenRouter([](const LoginResult&) {}, kRouterA); break;
        case Start::ChallengeReceived:
            protocol.Login().OpenRouter([](const LoginResult&) {}, kRouterA);
            Pump();
            Reply(Command::Challenge, {0x12, 0x34}, 1);
            ASSERT_EQ(protocol.State(), ProtocolState::ChallengeReceived);
            break;
        case Start::LoggedIn: LogIn(2, 2, 2); break;
        case Start::Reading:
            LogIn(2, 2, 2);
            // The counts match those LogIn was given, so the read asks for the same number of
            // entries.
            protocol.Transfer().ReadConfiguration(2, 2, 2, [](TargetList, RouteList, FilterList) {});
            break;
        case Start::Monitoring:
            LogIn(2, 2, 2);
            protocol.Monitor().StartStatus([](const LineStatus&) {});
            break;
        }
        Pump();
    }
};

TEST_P(RandomDatagrams, NeverCrashAndNeverWaitForEver) {
    // The seed comes from the start state, so each instance gets its own repeatable stream; for
    // example LoggedIn (4) gives 4 * 7919 + 1 = 31677.
    std::mt19937 rng(static_cast<unsigned>(GetParam()) * 7919u + 1u);
    BringTo(GetParam());
    for (int i = 0; i < 400; ++i) {
        const bool known = rng() % 4 != 0;
        const auto command = known ? static_cast<std::uint16_t>(kRouterCommands[rng() % std::size(kRouterCommands)])
                                   : static_cast<std::uint16_t>(rng());
        // Two datagrams in three carry sequence 0, and the rest a random 16-bit number.
        const auto sequence = static_cast<std::uint16_t>(rng() % 3 == 0 ? rng() : 0);
        // Half the payloads are under 100 bytes, the others up to 519; each byte is random one
        // time in five and zero otherwise.
        Bytes payload(rng() % 2 == 0 ? rng() % 100 : rng() % 520);
        for (auto& b : payload) b = static_cast<std::uint8_t>(rng() % 5 == 0 ? rng() : 0);
        // One datagram in three comes from the other peer instead of the router.
        RawPeer& from = rng() % 3 == 0 ? other : router;
        from.Send(kTool, Frame(command, sequence, payload));
        if (rng() % 10 == 0) from.Send(kTool, Bytes(rng() % 4, 0xFF));  // runts
        Pump();
        // Every 40th datagram the clock moves on 0 to 4 ticks, so timers fire in the middle of the
        // noise.
        if (i % 40 == 0) Tick(static_cast<int>(rng() % 5));
    }
    // However the noise left it, every wait is bounded.
    Tick(200);
    const ProtocolState s = protocol.State();
    // Only Idle and LoggedIn count as settled; any waiting state left after 200 ticks means a wait
    // without bound.
    EXPECT_TRUE(s == ProtocolState::Idle || s == ProtocolState::LoggedIn) << static_cast<int>(s);
    EXPECT_FALSE(engine.Pending());
    // Closing must reach Idle and detach the engine from whatever state the noise left.
    protocol.Login().CloseRouter();
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    EXPECT_FALSE(engine.Attached());
}

INSTANTIATE_TEST_SUITE_P(EveryState, RandomDatagrams,
                         ::testing::Values(Start::Idle, Start::Scanning, Start::OpenSent, Start::ChallengeReceived,
                                           Start::LoggedIn, Start::Reading, Start::Monitoring));

// A router that behaves: it acknowledges numbered requests, answers each
// request once however often it arrives, and holds two targets, one route and
// one filter rule.
class LossyNetwork : public ProtocolHarness {
protected:
    void SetUp() override {
        ProtocolHarness::SetUp();
        // Every datagram the tool sends to the router is answered by Serve, so the session runs
        // without scripted replies.
        router.onReceive = [this](const Datagram& d) { Serve(d); };
    }

    void Serve(const Datagram& d) {
        // Commands whose high byte is 0xFF get no reply, so the router never answers an
        // acknowledgement.
        if ((d.Command() & 0xFF00) == 0xFF00) return;
        if (d.Sequence() != 0) {
            // A numbered request is acknowledged with 0xFF00 carrying its sequence, even when it
            // is a repeat, so a lost acknowledgement still gets another.
            router.Send(d.source, Frame(0xFF00, 0, Be16(d.Sequence())));
            if (d.Sequence() == lastSequence) return;  // a repeat: acknowledged again only
            lastSequence = d.Sequence();
        }
        const Bytes p = d.Payload();
        switch (static_cast<Command>(d.Command())) {
        case Command::OpenRequest:
            // The fields after the leading zero match the two targets, one route and one filter
            // rule this router holds.
            router.Send(kTool, Frame(0x3001, 0, Cat({Be16(0), Be16(2), Be16(1), Be16(1)})));
            break;
        case Command::ReadEntry: {
            const std::uint8_t table = p.at(0);
            const Bytes entry =
                table == 0xFF ? TargetEntry(p.at(2))
                : table == 0xF0
                    ? Cat({Be32(0xFFFFFF00u), Be32(0xC0A80200u), Be32(0x0A000001u)})
                    : Cat({Be32(0xFFFFFF00u), Be32(0xC0A80100u), Be32(0), Be32(0), Bytes{6, 1, 0, 0}, Be16(80)});
            router.Send(kTool, Frame(0x3011, 0, Cat({Be16(0), Bytes{table}, Bytes{p.at(1), p.at(2)}, entry})));
            break;
        }
        case Command::WriteEntry:
            // Repeats have already returned above, so each counted write is a distinct request,
            // and a completed round must show exactly one.
            ++writes;
            router.Send(kTool, Frame(0x3017, 0, Cat({Be16(0), Bytes{p.at(0)}, Be16(0), Be16(0)})));
            break;
        default: break;
        }
    }

    // The phone number is "0301234" followed by the index byte in decimal, so index 1 gives
    // 03012341.
    static Bytes TargetEntry(std::uint8_t index) {
        // x75 with its built-in block, null layer 3.
        return Cat({Be32(0xC0A80001u + index), Text("0301234" + std::to_string(index), 20), Bytes{1}, Be16(1500),
                    Bytes{3, 1, 8, 7}, Bytes{4}, Bytes(13, 0), Be16(70), Bytes{0, 1, 0}, Text("", 40), Text("", 40)});
    }

    std::uint16_t lastSequence = 0;
    int writes = 0;
};

TEST_F(LossyNetwork, SessionEndsRightOrReportsAndCleansUp) {
    int completed = 0, failed = 0;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        // The returned value is each datagram's fate: 8 in 100 get 0 (lost), 6 get 2 (duplicated)
        // and the rest 1.
        net.fate = [&rng](const Datagram&) {
            const unsigned r = rng() % 100;
            return r < 8 ? 0 : r < 14 ? 2 : 1;
        };
        errors.clear();
        // Without this reset, the first numbered request of a new round could match the previous
        // round's last sequence and be taken as a repeat.
        lastSequence = 0;
        writes = 0;

        std::optional<TargetList> targets;
        std::optional<RouteList> routes;
        std::optional<FilterList> filters;
        int written = -1;
        // Reading starts inside the login callback, only on acceptance, with the counts the router
        // reported.
        protocol.Login().OpenRouter(
            [&](const LoginResult& r) {
                if (r.kind != LoginKind::Accepted) return;
                protocol.Transfer().ReadConfiguration(r.targetCount, r.routeCount, r.filterCount,
                                                      [&](TargetList t, RouteList ro, FilterList f) {
                                                          targets.emplace(std::move(t));
                                                          routes.emplace(std::move(ro));
                                                          filters.emplace(std::move(f));
                                                      });
            },
            kRouterA);
        Pump();
        // Ticks until the read completes or an error is reported, at most 120 times.
        for (int t = 0; t < 120 && !routes && errors.empty(); ++t) Tick();

        if (routes && errors.empty()) {
            ASSERT_EQ(targets->Count(), 2u);
            EXPECT_STREQ(targets->ElementAt(2)->phoneNumber, "03012341");
            EXPECT_NE(targets->ElementAt(1)->layer2, nullptr);
            ASSERT_EQ(routes->Count(), 1u);
            EXPECT_STREQ(routes->ElementAt(1)->match, "192.168.2.0");
            ASSERT_EQ(filters->Count(), 2u);  // with the default rule
            // Change the route and write it back.
            const RouteList snapshot = routes->Clone();
            CopyText(routes->ElementAt(1)->gateway, "10.0.0.2");
            protocol.Transfer().WriteConfiguration(nullptr, nullptr, &*routes, &snapshot, nullptr, nullptr,
                                                   [&](int n) { written = n; });
            Pump();
            for (int t = 0; t < 120 && written < 0 && errors.empty(); ++t) Tick();
        }

        if (written == 1 && errors.empty()) {
            ++completed;
            EXPECT_EQ(writes, 1);
            EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
            protocol.Login().CloseRouter();
        } else {
            // A failure is reported, ends the login and leaves nothing behind.
            ++failed;
            // Every round that did not finish must have reported an error, returned to Idle and
            // detached the engine.
            ASSERT_FALSE(errors.empty()) << "state " << static_cast<int>(protocol.State());
            EXPECT_EQ(protocol.State(), ProtocolState::Idle);
            EXPECT_FALSE(engine.Attached());
        }
        net.fate = nullptr;
        Tick(30);  // let stray timers run out before the next round
        Pump();
    }
    // At least one seed must complete, so the test cannot pass on failures alone.
    EXPECT_GT(completed, 0);
    RecordProperty("completed", completed);
    RecordProperty("failed", failed);
}

}  // namespace
}  // namespace kaldex
