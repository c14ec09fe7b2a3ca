// The relay between the session and the windows, on the memory network:
// events reach a receiver after the datagram handler has returned, in the
// session's order and with their data; line status reports collapse into
// the newest; and a receiver that has ended hears nothing more, not even
// what was already on its way.

#include <QCoreApplication>

#include <string>
#include <vector>

#include "gui/main_window_fixture.h"

namespace kaldex::test {
namespace {

constexpr Ipv4Value kRouterAddress = 0x0A000005;  // 10.0.0.5

class SessionRelayTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        FakeRouter& router = AddRouter(kRouterAddress, {0, 0x80, 0x12, 0, 0, 5});
        router.targets = {TargetEntry(0x0A000063, "0621", 1500, 8, 7)};
    }
    FakeRouter& Router() { return *routers.front(); }
    void LogIn() {
        OpenAndScan();
        LogInToRow(0);
        ASSERT_TRUE(window->LoggedIn());
    }
    // The network only: what the relay posted waits in Qt's queue.
    void PumpNetwork() {
        for (int round = 0; round < 20; ++round) loop.Pump();
    }
    void Report(std::uint32_t second) {
        Router().SendStatus(kWorkstation, StatusPayload({3, 0, 0x0A000002, "1234", second}, {}));
    }
};

TEST_F(SessionRelayTest, EventsComeAfterTheHandlerInOrderWithTheirEntries) {
    AddRouter(0x0A000006, {0, 0x80, 0x12, 0, 0, 6});
    std::vector<SessionEvent> heard;
    Subscription receiver = app->Relay().Receive(
        {SessionEventKind::ScanStarted, SessionEventKind::RouterFound, SessionEventKind::ScanFinished},
        [&](const SessionEvent& e) { heard.push_back(e); });
    Open();
    const std::size_t before = heard.size();
    for (int second = 0; second < 4; ++second) {
        loop.Tick();
        PumpNetwork();
    }
    // The scan has ended in the session; its end has not been handed over yet.
    EXPECT_FALSE(session->Scanning());
    EXPECT_EQ(heard.size(), before);
    QCoreApplication::processEvents();

    std::vector<SessionEventKind> kinds;
    std::vector<std::string> rows;
    for (const SessionEvent& e : heard) {
        kinds.push_back(e.kind);
        if (e.router) rows.push_back(std::to_string(e.position) + e.router->rowText);
    }
    EXPECT_EQ(kinds, (std::vector<SessionEventKind>{SessionEventKind::ScanStarted, SessionEventKind::RouterFound,
                                                    SessionEventKind::RouterFound, SessionEventKind::ScanFinished}));
    EXPECT_EQ(rows, (std::vector<std::string>{"1 00-80-12-00-00-05\t10.0.0.5 ", "2 00-80-12-00-00-06\t10.0.0.6 "}));
}

TEST_F(SessionRelayTest, StatusReportsCollapseIntoTheNewestAndStopWithTheReceiver) {
    LogIn();
    std::vector<LineStatus> shown;
    const auto show = [&](const SessionEvent& e) { shown.push_back(e.lineStatus); };
    Subscription receiver = app->Relay().Receive({SessionEventKind::LineStatus}, show);
    session->StartStatus();
    Settle();
    // An hour of reports before the receiver got to them: one hand-over, the newest.
    for (std::uint32_t second = 1; second <= 3600; ++second) Report(second);
    PumpNetwork();
    EXPECT_TRUE(shown.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].channel[0].duration, 3600u);

    // Posted for a receiver that has ended since: dropped.
    Report(3601);
    PumpNetwork();
    receiver.Cancel();
    Settle();
    EXPECT_EQ(shown.size(), 1u);

    // A new receiver starts clean, without what came before it.
    receiver = app->Relay().Receive({SessionEventKind::LineStatus}, show);
    Settle();
    EXPECT_EQ(shown.size(), 1u);
    Report(3602);
    Settle();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].channel[0].duration, 3602u);
}

TEST_F(SessionRelayTest, AnEndedReceiverHearsNothingOfWhatWasOnItsWay) {
    Router().accounting = {{1, 2, 3, 4, 5, 6, 7}};
    LogIn();
    int heard = 0;
    Subscription receiver;
    const auto listen = [&] {
        receiver = app->Relay().Receive({SessionEventKind::AccountingRead}, [&](const SessionEvent&) { ++heard; });
    };

    // Ended while the read runs: the read completes, nobody is told.
    listen();
    Router().holdReplies = true;
    session->ReadAccounting(true);
    Settle();
    receiver.Cancel();
    Router().holdReplies = false;
    Router().ReleaseHeld();
    Settle();
    EXPECT_EQ(session->AccountingReadsPending(), 0u);
    EXPECT_EQ(session->State().configuration.targets.ElementAt(1)->accounting[0], 1u);
    EXPECT_EQ(heard, 0);

    // Completed, then ended before the hand-over.
    listen();
    session->ReadAccounting(false);
    PumpNetwork();
    receiver.Cancel();
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, 0);

    // Ended from inside its handler, with a second read's end already posted.
    receiver = app->Relay().Receive({SessionEventKind::AccountingRead}, [&](const SessionEvent&) {
        ++heard;
        receiver.Cancel();
    });
    session->ReadAccounting(false);
    session->ReadAccounting(false);
    PumpNetwork();
    EXPECT_EQ(session->AccountingReadsPending(), 0u);
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(window->LoggedIn());
}

}  // namespace
}  // namespace kaldex::test
