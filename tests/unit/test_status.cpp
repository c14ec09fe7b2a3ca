// Line status, dialling and hanging up, accounting reads.

#include <map>

#include "support/fake_names.h"
#include "support/protocol_harness.h"
#include "transport/memory.h"

namespace kaldex::test {
namespace {

class Status : public ProtocolHarness {
protected:
    LineMonitor::StatusFn Collect() {
        return [this](const LineStatus& s) { reports.push_back(s); };
    }

    test::FakeNameService names{{{0xC0A80114u, "gw-berlin"}}};  // 192.168.1.20
    test::ScopedNameResolution resolve{names};
    std::vector<LineStatus> reports;
};

// Channel 1 connected to a named partner; channel 2 being cleared, with a
// telephone number that fills its field without a NUL.
const Bytes kReport = Cat({
    {0x03},                    // state
    {0x01, 0x02},              // detail
    {0xC0, 0xA8, 0x01, 0x14},  // partner 192.168.1.20
    Text("0301234567", 20),
    {0x00, 0x00, 0x0E, 0x10},  // duration 3600
    {0x00, 0x00, 0x00, 0x07},  // charge units
    {0x00, 0x01, 0x02, 0x03},  // packets out
    {0x0A, 0x0B, 0x0C, 0x0D},  // packets in
    {0x04},
    {0xBE, 0xEF},
    {0x0A, 0x01, 0x02, 0x03},  // 10.1.2.3, no name
    Text("12345678901234567890", 20),
    {0x00, 0x00, 0x00, 0x01},
    {0x00, 0x00, 0x00, 0x02},
    {0x00, 0x00, 0x00, 0x03},
    {0xFF, 0xFF, 0xFF, 0xFF},
});

TEST_F(Status, MonitoringParsesReportsUntilStopped) {
    // Two channels of 43 bytes each: state 1, detail 2, partner 4, phone 20 and four 4-byte
    // counters; 2 × 43 = 86.
    ASSERT_EQ(kReport.size(), 86u);
    LogIn();
    protocol.Monitor().StartStatus(Collect());
    Pump();
    ASSERT_EQ(Requests().size(), 1u);
    // The last two header bytes number the requests: the first one after LogIn is 2, and StatusOff
    // below is 3.
    EXPECT_EQ(LastRequest().bytes, (Bytes{0x10, 0x15, 0x00, 0x02}));  // StatusOn, no payload

    // One report gives one callback, with both channels filled in. The phone number that fills all
    // 20 bytes without a NUL is read whole.
    Reply(Command::StatusReport, kReport);
    ASSERT_EQ(reports.size(), 1u);
    const ChannelStatus& a = reports[0].channel[0];
    EXPECT_EQ(a.state, 3);
    EXPECT_EQ(a.detail, 0x0102);
    EXPECT_EQ(a.partner, "gw-berlin");
    EXPECT_EQ(a.phoneNumber, "0301234567");
    EXPECT_EQ(a.duration, 3600u);
    EXPECT_EQ(a.chargeUnits, 7u);
    EXPECT_EQ(a.outgoingPackets, 0x00010203u);
    EXPECT_EQ(a.incomingPackets, 0x0A0B0C0Du);
    const ChannelStatus& b = reports[0].channel[1];
    EXPECT_EQ(b.state, 4);
    EXPECT_EQ(b.detail, 0xBEEF);
    EXPECT_EQ(b.partner, "10.1.2.3");
    EXPECT_EQ(b.phoneNumber, "12345678901234567890");
    EXPECT_EQ(b.duration, 1u);
    EXPECT_EQ(b.chargeUnits, 2u);
    EXPECT_EQ(b.outgoingPackets, 3u);
    EXPECT_EQ(b.incomingPackets, 0xFFFFFFFFu);

    // Longer reports are fine; the extra bytes are not read.
    Bytes longer = kReport;
    longer.push_back(0x99);
    Reply(Command::StatusReport, longer);
    EXPECT_EQ(reports.size(), 2u);

    // After StatusOff no report reaches the callback, not even one too short to read; the login
    // stays.
    protocol.Monitor().StopStatus();
    Pump();
    EXPECT_EQ(LastRequest().bytes, (Bytes{0x10, 0x16, 0x00, 0x03}));  // StatusOff
    Reply(Command::StatusReport, kReport);
    Reply(Command::StatusReport, Bytes(10, 0));  // even a short one: nobody is listening
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
}

TEST_F(Status, ShortReportEndsTheLoginAndMonitoringWithIt) {
    LogIn();
    protocol.Monitor().StartStatus(Collect());
    Pump();
    // A report one byte short (85 bytes) ends the login with code 7. The Close request carries
    // number 0 and the code in its payload.
    Reply(Command::StatusReport, Bytes(kReport.begin(), kReport.end() - 1));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(errors, std::vector<int>{7});
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    EXPECT_EQ(LastRequest().bytes, (Bytes{0x10, 0x03, 0x00, 0x00, 0x00, 0x07}));

    // The next login starts without monitoring.
    LogIn();
    // After a new login a report reaches nobody and raises no error, so the monitoring ended with
    // the old login.
    Reply(Command::StatusReport, kReport);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(errors.size(), 1u);
}

// Without a login none of the four calls sends anything or reports an error.
TEST_F(Status, NothingIsSentWithoutALogin) {
    protocol.Monitor().StartStatus(Collect());
    protocol.Monitor().StopStatus();
    protocol.Monitor().ConnectTarget(0);
    protocol.Monitor().DisconnectChannel(0);
    Pump();
    EXPECT_TRUE(net.SentBy(kTool).empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(Status, ConnectAndDisconnectLayout) {
    LogIn();
    protocol.Monitor().ConnectTarget(0x0102);
    Pump();
    // Not monitoring: mode 0, then the index most significant first.
    EXPECT_EQ(LastRequest().bytes, (Bytes{0x10, 0x13, 0x00, 0x02, 0x00, 0x01, 0x02}));

    protocol.Monitor().StartStatus(Collect());
    Pump();
    protocol.Monitor().ConnectTarget(5);
    Pump();
    // Monitoring is on, so the mode byte is 1; the index 5 follows as 00 05.
    EXPECT_EQ(LastRequest().bytes, (Bytes{0x10, 0x13, 0x00, 0x04, 0x01, 0x00, 0x05}));

    protocol.Monitor().DisconnectChannel(1);
    Pump();
    // A disconnect carries only the channel byte.
    EXPECT_EQ(LastRequest().bytes, (Bytes{0x10, 0x14, 0x00, 0x05, 0x01}));
    protocol.Monitor().DisconnectChannel(0);
    Pump();
    EXPECT_EQ(LastRequest().bytes, (Bytes{0x10, 0x14, 0x00, 0x06, 0x00}));

    // No replies are awaited: the state never left LoggedIn.
    EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
    // Thirty ticks pass with no timeout, since neither connect nor disconnect waits for an answer.
    Tick(30);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
}

class Accounting : public ProtocolHarness {
protected:
    // The target list starts empty; AddTargets fills it.
    Accounting() : targets(MakeTargetList()) {}

    // Slots far from the positions, so that a request carrying the slot shows.
    void AddTargets(int n) {
        for (int i = 0; i < n; ++i) {
            auto* t = AllocateRecord<ConnectionTarget>();
            // Slots 20, 27 and 34: the reads carry the positions 0, 1 and 2, never these slots.
            t->slot = static_cast<std::uint16_t>(20 + 7 * i);
            targets.Append(t);
        }
    }
    LineMonitor::AccountingFn Collect() {
        return [this](TargetList* list) { results.push_back(list); };
    }
    // AccountingData: two bytes not read, two bytes not read, seven counters.
    static Bytes Counters(std::uint8_t base) {
        Bytes b = {0xAA, 0xBB, 0xCC, 0xDD};
        // Counter c for base 0x10 is the bytes 10 00 00 0c, which read as 0x1000000c; the reply is
        // 4 + 7 × 4 = 32 bytes.
        for (std::uint8_t c = 1; c <= 7; ++c) b.insert(b.end(), {base, 0x00, 0x00, c});
        return b;
    }

    TargetList targets;
    std::vector<TargetList*> results;
};

// An empty list and a null list are both answered from within the call, with the pointer passed
// in, and no request is sent.
TEST_F(Accounting, EmptyOrAbsentListAnswersAtOnce) {
    LogIn();
    protocol.Monitor().ReadAccounting(Collect(), &targets);
    protocol.Monitor().ReadAndResetAccounting(Collect(), nullptr);
    EXPECT_EQ(results, (std::vector<TargetList*>{&targets, nullptr}));
    Pump();
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
}

// Each target is read with its own request, the next only after the reply. The state stays
// Transfer, and the callback runs after the last reply.
TEST_F(Accounting, ReadsEveryTargetInListOrder) {
    AddTargets(3);
    LogIn();
    protocol.Monitor().ReadAccounting(Collect(), &targets);
    for (std::uint8_t i = 0; i < 3; ++i) {
        Pump();
        SCOPED_TRACE(i);
        EXPECT_EQ(protocol.State(), ProtocolState::Transfer);
        // Requests are numbered from 2 after LogIn, and the index goes out as the last payload
        // byte.
        const std::uint8_t seq = static_cast<std::uint8_t>(2 + i);
        EXPECT_EQ(LastRequest().bytes, (Bytes{0x10, 0x12, 0x00, seq, 0x00, 0x00, i}));
        EXPECT_TRUE(results.empty());
        Reply(Command::AccountingData, Counters(static_cast<std::uint8_t>(0x10 * (i + 1))));
    }
    EXPECT_EQ(results, std::vector<TargetList*>{&targets});
    EXPECT_EQ(RequestsOf(Command::ReadAccounting).size(), 3u);
    EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);

    const std::uint32_t expected[3][7] = {
        {0x10000001, 0x10000002, 0x10000003, 0x10000004, 0x10000005, 0x10000006, 0x10000007},
        {0x20000001, 0x20000002, 0x20000003, 0x20000004, 0x20000005, 0x20000006, 0x20000007},
        {0x30000001, 0x30000002, 0x30000003, 0x30000004, 0x30000005, 0x30000006, 0x30000007},
    };
    for (std::size_t t = 0; t < 3; ++t)
        for (std::size_t c = 0; c < 7; ++c)
            EXPECT_EQ(targets.ElementAt(t + 1)->accounting[c], expected[t][c]) << t << "/" << c;

    // A late reply after the read is over is unexpected and ends the login.
    Reply(Command::AccountingData, Counters(0x40));
    EXPECT_EQ(errors, std::vector<int>{1});
    EXPECT_EQ(results.size(), 1u);
}

// The mode byte is 0xFF in each request, here followed by the indexes 0 and 1.
TEST_F(Accounting, ReadAndResetSendsModeFFInEveryRequest) {
    AddTargets(2);
    LogIn();
    protocol.Monitor().ReadAndResetAccounting(Collect(), &targets);
    Pump();
    Reply(Command::AccountingData, Counters(1));
    Reply(Command::AccountingData, Counters(2));
    const auto sent = RequestsOf(Command::ReadAccounting);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Payload(), (Bytes{0xFF, 0x00, 0x00}));
    EXPECT_EQ(sent[1].Payload(), (Bytes{0xFF, 0x00, 0x01}));
    EXPECT_EQ(results.size(), 1u);
}

// A reply outside a read ends the login with 1; a 31-byte reply, one short of the 32 needed, ends
// it with 7. Neither reaches the callback or writes a counter.
TEST_F(Accounting, BadRepliesEndTheLogin) {
    struct Case {
        const char* name;
        bool reading;
        std::size_t length;
        int code;
    } const cases[] = {
        {"outside a transfer", false, 32, 1},
        {"31 bytes", true, 31, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        results.clear();
        // The list is rebuilt for each case, so the counter check at the end sees only this case.
        targets.Clear();
        AddTargets(2);
        LogIn();
        if (c.reading) protocol.Monitor().ReadAccounting(Collect(), &targets);
        Pump();
        Reply(Command::AccountingData, Bytes(c.length, 0x11));
        EXPECT_EQ(errors, std::vector<int>{c.code});
        EXPECT_EQ(protocol.State(), ProtocolState::Idle);
        EXPECT_EQ(LastRequest().bytes, (Bytes{0x10, 0x03, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(c.code)}));
        EXPECT_TRUE(results.empty());
        EXPECT_EQ(targets.ElementAt(1)->accounting[0], 0u);
    }
}

TEST_F(Accounting, StatusOffWhileARequestIsUnacknowledgedIsRefused) {
    AddTargets(1);
    LogIn();
    // With acknowledgements off, the read request stays unacknowledged.
    routerAcks = false;
    protocol.Monitor().ReadAccounting(Collect(), &targets);
    protocol.Monitor().StopStatus();
    Pump();
    // StatusOff while the read is still unacknowledged is refused with 8999, which ends the login.
    EXPECT_EQ(errors, std::vector<int>{8999});
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    EXPECT_TRUE(RequestsOf(Command::StatusOff).empty());
    // The engine forgot the read too: no retransmission, no second report.
    Tick(15);
    EXPECT_EQ(RequestsOf(Command::ReadAccounting).size(), 1u);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(results.empty());
}

TEST_F(Accounting, AcknowledgedButUnansweredReadTimesOut) {
    AddTargets(1);
    LogIn();
    protocol.Monitor().ReadAccounting(Collect(), &targets);
    Pump();
    // At exactly kReplyTimeoutTicks the read is still running; one more tick ends the login with
    // 8888.
    Tick(Dispatcher::kReplyTimeoutTicks);
    EXPECT_EQ(protocol.State(), ProtocolState::Transfer);
    Tick();
    EXPECT_EQ(errors, std::vector<int>{8888});
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    EXPECT_TRUE(results.empty());
}

}  // namespace
}  // namespace kaldex::test
