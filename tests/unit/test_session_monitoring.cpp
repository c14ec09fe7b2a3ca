// Watching the routers through the session, on the memory network with
// manual ticks: monitoring requests one at a time, status reports while
// wanted, accounting reads that keep the user's edits, and the overview's
// first answers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/text.h"
#include "session/router_session.h"
#include "support/session_fixture.h"

namespace kaldex::test {
namespace {

constexpr Ipv4Value kRouterAddress = 0x0A000005;  // 10.0.0.5
// Like the first router, the second answers scans and overviews; the silent one gets no overview,
// and kUnlisted is made not to answer scans.
constexpr Ipv4Value kSecondRouter = 0x0A000006;
constexpr Ipv4Value kSilentRouter = 0x0A000007;
constexpr Ipv4Value kUnlisted = 0x0A000008;
// Used in kSecond so counters with the top bit set show any signed or narrowed reading.
constexpr std::uint32_t kHigh = 0x80000000u;  // 2^31

using Counters = std::array<std::uint32_t, 7>;

// A request of the workstation as the router received it.
struct Request {
    std::uint16_t command;
    Bytes payload;
    // The defaulted == lets EXPECT_EQ compare whole request vectors.
    bool operator==(const Request&) const = default;
};

// Builders for the expected requests; Connect and Accounting payloads are a mode byte, a zero byte
// and a target index counted from 0. ReadAccounting(true) sends mode 0xFF, a plain read mode 0.
Request StatusOn() { return {0x1015, {}}; }
Request StatusOff() { return {0x1016, {}}; }
Request Connect(std::uint8_t mode, std::uint8_t index) { return {0x1013, {mode, 0, index}}; }
Request Disconnect(std::uint8_t channel) { return {0x1014, {channel}}; }
Request Accounting(std::uint8_t mode, std::uint8_t index) { return {0x1012, {mode, 0, index}}; }

// Lets gtest print a Request in failure messages; std::hex stays set on the stream, so the payload
// bytes print in hex too.
void PrintTo(const Request& r, std::ostream* os) {
    *os << std::hex << "0x" << r.command << " [";
    for (const std::uint8_t b : r.payload) *os << " " << int(b);
    *os << " ]";
}

class MonitoringTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        router = &AddRouter(kRouterAddress, {0, 0x80, 0x12, 0, 0, 5});
        // Two targets, so each accounting read sends one request for index 0 and one for index 1.
        router->targets = {TargetEntry(0x0A000063, "0621", 1500, 8, 7), TargetEntry(0x0A000064, "0622", 1500, 8, 7)};
    }

    // The monitoring requests the router received, in order.
    std::vector<Request> MonitorRequests() const {
        std::vector<Request> out;
        for (const Datagram& d : router->Peer().inbox) {
            const std::uint16_t c = d.Command();
            // Only commands 0x1012 to 0x1016, the ones built above, are kept, so log-in and other
            // traffic does not show.
            if (c >= 0x1012 && c <= 0x1016) out.push_back({c, d.Payload()});
        }
        return out;
    }
    // The acknowledged requests, in the order the session reported them.
    std::vector<MonitorRequestKind> Done() const {
        std::vector<MonitorRequestKind> done;
        for (const SessionEvent& e : events)
            if (e.kind == SessionEventKind::RequestDone) done.push_back(e.request);
        return done;
    }
    // The log-in is still there: nothing ended it.
    bool StillLoggedIn() const {
        // Besides a live log-in with no accounting read left, any recorded LoginResult or Notice
        // event fails the check.
        return session->LoggedIn() && session->AccountingReadsPending() == 0 &&
               Count(SessionEventKind::LoginResult) == 0 && Count(SessionEventKind::Notice) == 0;
    }
    const TargetList& Working() const { return session->State().configuration.targets; }

    FakeRouter* router = nullptr;
};

// Copies each target's accounting array, in list order, into a Counters, so lists of targets
// compare with EXPECT_EQ.
std::vector<Counters> CountersOf(const TargetList& targets) {
    std::vector<Counters> out;
    for (const ConnectionTarget* t : targets) {
        Counters c{};
        std::copy(std::begin(t->accounting), std::end(t->accounting), c.begin());
        out.push_back(c);
    }
    return out;
}

const Counters kFirst{1, 2, 3, 4, 5, 6, 7};
const Counters kSecond{kHigh, 0xFFFFFFFFu, 9, kHigh + 1, 11, 0xFFFFFFFEu, 13};
const Counters kZero{};

// ------------------------------------------------------------------ session

TEST_F(MonitoringTest, RequestsWaitForTheOneBeforeInsteadOfEndingTheLogIn) {
    ScanAndLogIn();
    // With acknowledgements held, StatusOn stays unanswered, and the four calls after it must
    // queue rather than go out or end the log-in.
    router->holdAcknowledgements = true;
    session->StartStatus();
    session->ConnectTarget(1);
    session->DisconnectChannel(0);
    session->ReadAccounting(true);
    Settle();
    // The engine takes one request at a time; the others wait their turn.
    EXPECT_EQ(MonitorRequests(), std::vector<Request>{StatusOn()});

    router->holdAcknowledgements = false;
    router->ReleaseHeld();
    Settle();
    // After release the requests go out in call order; the reset read gives one 0xFF request per
    // target.
    EXPECT_EQ(MonitorRequests(), (std::vector<Request>{StatusOn(), Connect(1, 1), Disconnect(0), Accounting(0xFF, 0),
                                                       Accounting(0xFF, 1)}));
    // Each acknowledgement is reported; the read reports its end instead.
    EXPECT_EQ(Done(), (std::vector<MonitorRequestKind>{MonitorRequestKind::StatusOn, MonitorRequestKind::Connect,
                                                       MonitorRequestKind::Disconnect}));
    EXPECT_EQ(Count(SessionEventKind::AccountingRead), 1u);
    EXPECT_TRUE(StillLoggedIn());
}

TEST_F(MonitoringTest, RequestsWaitWhileAReplyIsAwaited) {
    router->accounting = {kFirst, kSecond};
    ScanAndLogIn();
    // The first accounting request goes out, but its reply is held, so the read stays open.
    router->holdReplies = true;
    session->ReadAccounting(false);
    Settle();
    // The numbered reply would meet a request of ours that waits for its
    // acknowledgement: the status request waits for the read to end.
    session->StartStatus();
    session->DisconnectChannel(1);
    Tick(1);
    EXPECT_EQ(MonitorRequests(), std::vector<Request>{Accounting(0, 0)});

    router->holdReplies = false;
    router->ReleaseHeld();
    Settle();
    // Once the replies come, the read finishes with index 1 before the queued requests leave in
    // call order.
    EXPECT_EQ(MonitorRequests(), (std::vector<Request>{Accounting(0, 0), Accounting(0, 1), StatusOn(), Disconnect(1)}));
    EXPECT_TRUE(StillLoggedIn());
}

TEST_F(MonitoringTest, StatusReportsAreEventsOnlyWhileWanted) {
    ScanAndLogIn();
    const Bytes report = StatusPayload({3, 0x1F, 0x0A000002, "1234", 61, 2, 100, 200}, {});
    // A report that arrives before StartStatus gives no event.
    router->SendStatus(kWorkstation, report);
    Settle();
    EXPECT_EQ(Count(SessionEventKind::LineStatus), 0u);

    session->StartStatus();
    session->StartStatus();  // once is enough
    Settle();
    router->SendStatus(kWorkstation, report);
    Settle();
    ASSERT_EQ(Count(SessionEventKind::LineStatus), 1u);
    // Assumes the LineStatus event is the last one recorded; the partner 0x0A000002 comes out as
    // dotted text.
    const ChannelStatus& first = events.back().lineStatus.channel[0];
    EXPECT_EQ(first.state, 3);
    EXPECT_EQ(first.detail, 0x1F);
    EXPECT_EQ(first.partner, "10.0.0.2");
    EXPECT_EQ(first.phoneNumber, "1234");
    EXPECT_EQ(first.duration, 61u);

    session->StopStatus();
    session->StopStatus();
    Settle();
    router->SendStatus(kWorkstation, report);
    Settle();
    EXPECT_EQ(Count(SessionEventKind::LineStatus), 1u);
    // Only one StatusOn and one StatusOff were sent, despite the repeated calls.
    EXPECT_EQ(MonitorRequests(), (std::vector<Request>{StatusOn(), StatusOff()}));

    // A start still waiting is withdrawn by its stop: neither goes out.
    router->holdAcknowledgements = true;
    session->DisconnectChannel(1);
    session->StartStatus();
    session->StopStatus();
    router->holdAcknowledgements = false;
    router->ReleaseHeld();
    Settle();
    EXPECT_EQ(MonitorRequests(), (std::vector<Request>{StatusOn(), StatusOff(), Disconnect(1)}));
    EXPECT_TRUE(StillLoggedIn());
}

TEST_F(MonitoringTest, AccountingFillsTheWorkingTargetsAndResetReadsZerosNextTime) {
    router->accounting = {kFirst, kSecond};
    ScanAndLogIn();
    session->ReadAccounting(false);
    // The read counts as pending as soon as it is asked for, before any datagram is handled.
    EXPECT_EQ(session->AccountingReadsPending(), 1u);
    Settle();
    EXPECT_EQ(session->AccountingReadsPending(), 0u);
    ASSERT_EQ(Count(SessionEventKind::AccountingRead), 1u);
    EXPECT_EQ(CountersOf(Working()), (std::vector<Counters>{kFirst, kSecond}));
    EXPECT_EQ(CountersOf(session->LastAccounting()), (std::vector<Counters>{kFirst, kSecond}));
    // The event carries the targets read, for whoever handles it later.
    const std::shared_ptr<const TargetList> read = events.back().accounting;
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(CountersOf(*read), (std::vector<Counters>{kFirst, kSecond}));
    // Positions in the list start at 1, so ElementAt(2) is the second target.
    EXPECT_EQ(TextOf(read->ElementAt(2)->phoneNumber), "0622");

    // Read and reset: the counters as they were; the next read finds zeros.
    session->ReadAccounting(true);
    Settle();
    EXPECT_EQ(CountersOf(session->LastAccounting()), (std::vector<Counters>{kFirst, kSecond}));
    // After the reset read the router's counters are zero, so this read fills the working targets
    // with zeros while LastAccounting keeps the values from before the reset.
    session->ReadAccounting(false);
    Settle();
    EXPECT_EQ(CountersOf(Working()), (std::vector<Counters>{kZero, kZero}));
    EXPECT_EQ(CountersOf(*read), (std::vector<Counters>{kFirst, kSecond}));  // an event's targets stay as read
    EXPECT_EQ(MonitorRequests(), (std::vector<Request>{Accounting(0, 0), Accounting(0, 1), Accounting(0xFF, 0),
                                                       Accounting(0xFF, 1), Accounting(0, 0), Accounting(0, 1)}));
    EXPECT_TRUE(StillLoggedIn());
}

TEST_F(MonitoringTest, TargetsEditedDuringAReadKeepTheEdits) {
    router->accounting = {kFirst, kSecond};
    ScanAndLogIn();
    router->holdReplies = true;
    session->ReadAccounting(false);
    Settle();
    // The user edits the second target while the read's replies are held.
    CopyText(Working().ElementAt(2)->phoneNumber, "0999");
    router->holdReplies = false;
    router->ReleaseHeld();
    Settle();

    EXPECT_EQ(Count(SessionEventKind::AccountingRead), 1u);
    ASSERT_EQ(Working().Count(), 2u);
    EXPECT_EQ(TextOf(Working().ElementAt(2)->phoneNumber), "0999");
    // The list was edited during the read, so the counters read go only to LastAccounting; the
    // working targets keep the edit and their zero counters.
    EXPECT_EQ(CountersOf(Working()), (std::vector<Counters>{kZero, kZero}));
    EXPECT_EQ(CountersOf(session->LastAccounting()), (std::vector<Counters>{kFirst, kSecond}));
}

TEST_F(MonitoringTest, TheEndOfTheLogInDropsWhatWasUnderWay) {
    router->accounting = {kFirst, kSecond};
    ScanAndLogIn();
    session->ReadAccounting(false);
    Settle();
    ASSERT_EQ(session->LastAccounting().Count(), 2u);

    router->holdReplies = true;
    // The reset read sends its first request and then waits on the held reply; the connect queues
    // behind it.
    session->ReadAccounting(true);
    session->ConnectTarget(0);
    Settle();
    session->LogOut();
    router->holdReplies = false;
    router->ReleaseHeld();
    Tick(2);
    // Logging out drops both: the open read gives no event and clears LastAccounting, and the
    // connect is never sent.
    EXPECT_EQ(Count(SessionEventKind::AccountingRead), 1u);
    EXPECT_EQ(session->AccountingReadsPending(), 0u);
    EXPECT_EQ(session->LastAccounting().Count(), 0u);
    EXPECT_EQ(MonitorRequests(), (std::vector<Request>{Accounting(0, 0), Accounting(0, 1), Accounting(0xFF, 0)}));

    // Without a log-in nothing goes out, and a read ends at once with no targets.
    session->StartStatus();
    session->ConnectTarget(0);
    session->ReadAccounting(false);
    Settle();
    EXPECT_EQ(MonitorRequests().size(), 3u);
    EXPECT_EQ(session->AccountingReadsPending(), 0u);
}

TEST_F(MonitoringTest, OverviewTakesTheFirstAnswerOfEachListedRouter) {
    FakeRouter& second = AddRouter(kSecondRouter, {0, 0x80, 0x12, 0, 0, 6});
    FakeRouter& silent = AddRouter(kSilentRouter, {0, 0x80, 0x12, 0, 0, 7});
    FakeRouter& unlisted = AddRouter(kUnlisted, {0, 0x80, 0x12, 0, 0, 8});
    // Only three routers are listed after the scan, so the unlisted one's overview answer must not
    // appear.
    unlisted.answersScans = false;
    Scan();
    ASSERT_EQ(session->Routers().Count(), 3u);
    router->overview = OverviewPayload({3, 0, 0x0A000002, "1234"}, {}, 1, 2, "155");
    second.overview = OverviewPayload({1, 0, 0x0A000009, "0190"}, {5, 0, 0x0A00000A, "0191"}, 1, 0, "", true);
    unlisted.overview = router->overview;
    // Position 3 is the silent router; these values are filled in beforehand so the overview's
    // clearing of them can be seen.
    RouterEntry& stale = *session->Routers().At(3);
    stale.statusReceived = true;
    stale.channel[0] = {3, "10.9.9.9", "999"};
    stale.firmwareVersion = "4.12";
    (void)silent;

    ASSERT_TRUE(session->StartOverview());
    Settle();
    // The second query's answer says something else; the first one counts.
    router->overview = OverviewPayload({}, {}, 0, 0, "999");
    Tick(2);
    // Two queries have gone out, and the overview ends one tick later with no answer from the
    // silent router.
    EXPECT_EQ(router->Received(Command::OverviewScan).size(), 2u);
    EXPECT_EQ(Count(SessionEventKind::OverviewFinished), 0u);
    Tick(1);
    EXPECT_EQ(Count(SessionEventKind::OverviewFinished), 1u);
    std::vector<std::size_t> answered;
    std::vector<std::string> carried;  // each answer carries its entry as filled
    std::vector<OverviewRecord> records;
    for (const SessionEvent& e : events) {
        if (e.kind != SessionEventKind::OverviewAnswer) continue;
        answered.push_back(e.position);
        records.push_back(e.overview);
        if (e.router && e.router->statusReceived)
            carried.push_back(e.router->channel[1].remoteNumber + "|" + e.router->firmwareVersion);
    }
    EXPECT_EQ(answered, (std::vector<std::size_t>{1, 2}));
    // Each event holds the entry as filled at that answer: the first router has no number on
    // channel 1 but firmware "155"; the second has "0191" and no firmware.
    EXPECT_EQ(carried, (std::vector<std::string>{"|155", "0191|"}));
    // Each answer event carries the record as it came: partners as addresses.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].source, kRouterAddress);
    EXPECT_EQ(records[0].channel[0].partner, 0x0A000002u);
    EXPECT_EQ(records[0].firmware, "155");
    EXPECT_EQ(records[1].channel[1].partner, 0x0A00000Au);
    EXPECT_EQ(records[1].channel[1].phoneNumber, "0191");

    const RouterEntry& a = *session->Routers().At(1);
    EXPECT_TRUE(a.statusReceived);
    EXPECT_EQ(a.channel[0].state, 3);
    EXPECT_EQ(a.channel[0].remoteName, "10.0.0.2");
    EXPECT_EQ(a.channel[0].remoteNumber, "1234");
    EXPECT_EQ(a.channel[1].state, 0);
    EXPECT_EQ(a.dChannel, 1);
    EXPECT_EQ(a.lineType, 2);
    EXPECT_EQ(a.firmwareVersion, "155");
    const RouterEntry& b = *session->Routers().At(2);
    EXPECT_EQ(b.channel[1].state, 5);
    EXPECT_EQ(b.channel[1].remoteNumber, "0191");
    EXPECT_EQ(b.firmwareVersion, "");  // a short answer carries no firmware
    // The silent router's fields were cleared, its firmware kept.
    EXPECT_FALSE(stale.statusReceived);
    EXPECT_EQ(stale.channel[0].state, 0);
    EXPECT_EQ(stale.channel[0].remoteName, "");
    EXPECT_EQ(stale.firmwareVersion, "4.12");
}

TEST_F(MonitoringTest, OverviewEndedEarlyOrWhileLoggedInAsksAndReportsNothingMore) {
    router->overview = OverviewPayload({}, {}, 1, 0, "4.12");
    Scan();
    ASSERT_TRUE(session->StartOverview());
    Settle();
    // Ended after the first answer, so no second query goes out and no finish is reported.
    session->EndOverview();
    Tick(3);
    EXPECT_EQ(Count(SessionEventKind::OverviewAnswer), 1u);
    EXPECT_EQ(Count(SessionEventKind::OverviewFinished), 0u);

    session->LogIn(1);
    Settle();
    events.clear();
    // While logged in, StartOverview is refused and records no events.
    EXPECT_FALSE(session->StartOverview());
    Tick(3);
    EXPECT_EQ(router->Received(Command::OverviewScan).size(), 1u);  // ended before its second query
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace kaldex::test
