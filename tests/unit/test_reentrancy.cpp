// Callers act from inside their own callbacks (a window starts the next scan
// from the end report, answers the challenge at once, logs out while a read
// runs and frees its lists right after). None of that may touch freed memory
// or leave the protocol waiting.

#include <gtest/gtest.h>

#include "config/text.h"
#include "support/protocol_harness.h"

namespace kaldex {
namespace {

using namespace test;

class Reentrancy : public ProtocolHarness {};

TEST_F(Reentrancy, ScanRestartedFromItsOwnCallbacks) {
    int replies = 0, ends = 0;
    RouterDiscovery::ScanReplyFn collect = [&](const RouterDescriptor& d) {
        if (d.kind == ScanKind::RouterAnswered && ++replies == 1)
            protocol.Discovery().ScanRouters(collect);  // replaces the running function
        if (d.kind == ScanKind::EndOfScan) ++ends;
    };
    protocol.Discovery().ScanRouters(collect);
    Pump();
    Reply(Command::ScanReply, Cat({Be16(0), Bytes(6, 0x11), Be32(kRouterA), Be32(0)}));
    Reply(Command::ScanReply, Cat({Be16(0), Bytes(6, 0x11), Be32(kRouterA), Be32(0)}));
    EXPECT_EQ(replies, 2);
    Tick(4);
    EXPECT_GE(ends, 1);

    int overviews = 0;
    RouterDiscovery::OverviewFn again = [&](const OverviewRecord& r) {
        if (r.kind == ScanKind::EndOfScan && ++overviews < 3)
            protocol.Discovery().ScanOverview(again);  // the window refreshes
    };
    protocol.Discovery().ScanOverview(again);
    Tick(12);
    EXPECT_EQ(overviews, 3);
}

TEST_F(Reentrancy, ChallengeAnsweredAtOnceWhileTheOpenRequestIsUnacknowledged) {
    routerAcks = false;
    protocol.Login().OpenRouter(
        [&](const LoginResult& r) {
            if (r.kind == LoginKind::PasswordRequested)
                protocol.Login().AnswerChallenge(r.challengeSequence, "pw", r.challenge);
        },
        kRouterA);
    Pump();
    // The challenge overtakes the lost acknowledgement: it stands for it, so
    // the answer sent from inside the report is no second pending request.
    Reply(Command::Challenge, {0x00, 0x01}, 9);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(RequestsOf(Command::PasswordAnswer).size(), 1u);
    EXPECT_EQ(RequestsOf(Command::OpenRequest).size(), 1u);  // and not sent again
    EXPECT_EQ(protocol.State(), ProtocolState::ChallengeReceived);
}

TEST_F(Reentrancy, LogOutDuringAnAccountingReadThenTheListIsFreed) {
    LogIn(2);
    auto targets = std::make_unique<TargetList>(MakeTargetList());
    targets->Append(CloneTarget(MakeDefaultTarget()));
    targets->Append(CloneTarget(MakeDefaultTarget()));
    bool result = false;
    protocol.Monitor().ReadAccounting([&](TargetList*) { result = true; }, targets.get());
    Pump();
    protocol.Login().CloseRouter();
    targets.reset();
    Pump();
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    EXPECT_EQ(RequestsOf(Command::Close).size(), std::size_t{Dispatcher::kCloseCopies});
    // The late answer finds nothing to fill.
    Reply(Command::AccountingData, Bytes(32, 1));
    Tick(20);
    EXPECT_FALSE(result);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Reentrancy, LogOutDuringAWriteThenTheListsAreFreed) {
    LogIn(0, 1);
    auto snapshot = std::make_unique<RouteList>(MakeRouteList());
    auto working = std::make_unique<RouteList>(MakeRouteList());
    for (int i = 0; i < 2; ++i) {
        RouteEntry* r = CloneRoute(RouteEntry{});
        CopyText(r->netmask, "255.255.255.0");
        CopyText(r->match, i == 0 ? "10.1.0.0" : "10.2.0.0");
        CopyText(r->gateway, "10.0.0.9");
        working->Append(r);
    }
    protocol.Transfer().WriteConfiguration(nullptr, nullptr, working.get(), snapshot.get(), nullptr, nullptr,
                                           [](int) { ADD_FAILURE() << "write reported after log-out"; });
    Pump();
    ASSERT_EQ(RequestsOf(Command::WriteEntry).size(), 1u);
    protocol.Login().CloseRouter();
    working.reset();
    snapshot.reset();
    Reply(Command::WriteEntryResult, Cat({Be16(0), Bytes{0xF0}, Be16(0), Be16(0)}));
    Tick(20);
    EXPECT_EQ(RequestsOf(Command::WriteEntry).size(), 1u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Reentrancy, SecondRequestWhileOneAwaitsItsReplyIsRefusedAndReported) {
    LogIn(1);
    TargetList targets = MakeTargetList();
    targets.Append(CloneTarget(MakeDefaultTarget()));
    protocol.Monitor().ReadAccounting([](TargetList*) {}, &targets);
    Pump();
    ASSERT_EQ(protocol.State(), ProtocolState::Transfer);
    bool read = false;
    protocol.Transfer().ReadConfiguration(1, 0, 0, [&](TargetList, RouteList, FilterList) { read = true; });
    EXPECT_EQ(errors, std::vector<int>{8999});
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    EXPECT_TRUE(RequestsOf(Command::Close).empty());
    EXPECT_TRUE(RequestsOf(Command::ReadEntry).empty());
    EXPECT_FALSE(read);
}

}  // namespace
}  // namespace kaldex
