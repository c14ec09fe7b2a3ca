// Finding routers, opening one (with and without a password) and logging out.

#include <map>

#include "support/fake_names.h"
#include "support/protocol_harness.h"

namespace kaldex::test {
namespace {

using Key = std::array<std::uint8_t, 10>;

// ---------------------------------------------------------------- discovery

class Discovery : public ProtocolHarness {
protected:
    // Each call hands the protocol a fresh callback that appends every reported descriptor to
    // found, so a test can count reports, including the single EndOfScan that closes a scan.
    RouterDiscovery::ScanReplyFn Collect() {
        return [this](const RouterDescriptor& d) { found.push_back(d); };
    }
    // Same as Collect, but for overview records, which land in overview.
    RouterDiscovery::OverviewFn CollectOverview() {
        return [this](const OverviewRecord& r) { overview.push_back(r); };
    }
    // Counts the tool's datagrams carrying command c. For each one it also checks that it went to
    // kScanAddress and is exactly 4 bytes long, so a misaddressed or padded scan fails inside the
    // count.
    std::size_t ScansSent(Command c) const {
        std::size_t n = 0;
        for (const Datagram& d : net.SentBy(kTool))
            if (d.Command() == static_cast<std::uint16_t>(c)) {
                EXPECT_EQ(d.destination, kScanAddress);
                EXPECT_EQ(d.bytes.size(), 4u);
                ++n;
            }
        return n;
    }

    // Filled by Collect() and never cleared automatically; a test that reuses it clears it itself.
    std::vector<RouterDescriptor> found;
    std::vector<OverviewRecord> overview;
};

// Timeline: Pump sends the first scan, ticks 2 and 3 each send a repeat, and tick 4 reports the
// end, for three requests in all.
TEST_F(Discovery, ScanRepeatsTwiceAndEndsOnceWithNoRouter) {
    protocol.Discovery().ScanRouters(Collect());
    Pump();
    EXPECT_EQ(ScansSent(Command::Scan), 1u);
    // The harness router's first received datagram holds the exact wire form of the scan request.
    EXPECT_EQ(router.inbox.at(0).bytes, (Bytes{0xF0, 0x31, 0x00, 0x00}));
    // Entry t is the expected total after tick t+1: {1,2,3,3}. The count stays at 1 after tick 1
    // and stops at 3, and the end arrives only on the fourth tick.
    const std::size_t sentAfterTick[] = {1, 2, 3, 3};
    for (std::size_t t = 0; t < 4; ++t) {
        Tick();
        SCOPED_TRACE(t + 1);
        EXPECT_EQ(ScansSent(Command::Scan), sentAfterTick[t]);
        EXPECT_EQ(found.size(), t < 3 ? 0u : 1u);
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, ScanKind::EndOfScan);
    // Five more ticks bring no second end report and no fourth request, so the scan left nothing
    // armed.
    Tick(5);
    EXPECT_EQ(found.size(), 1u);
    EXPECT_EQ(ScansSent(Command::Scan), 3u);

    // A reply after the end finds nobody to tell.
    Reply(Command::ScanReply, Bytes(16, 0x01));
    // The late 16-byte reply neither adds a descriptor nor raises an error.
    EXPECT_EQ(found.size(), 1u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Discovery, RepliesBecomeDescriptors) {
    protocol.Discovery().ScanRouters(Collect());
    Pump();
    // A router reserved for 10.0.0.9.
    Reply(Command::ScanReply, Bytes{0x00, 0x00,                          // not read
                                    0x00, 0x80, 0x41, 0x12, 0x34, 0x56,  // hardware
                                    0x0A, 0x00, 0x00, 0x02,              // address
                                    0x0A, 0x00, 0x00, 0x09});            // holder
    // A router in its loader, reserved for nobody; a longer reply is fine.
    ReplyFrom(other, Command::ScanReply,
              Bytes{0x00, 0x00, 0x00, 0x80, 0x41, 0xAB, 0xCD, 0xEF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x77, 0x77});
    // Too short: dropped without a report.
    Reply(Command::ScanReply, Bytes(15, 0x01));
    // Only two of the three replies are reported, and each is reported as it arrives, before the
    // scan ends. The 15-byte reply is one short of the 16 bytes the first two show to be enough.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].kind, ScanKind::RouterAnswered);
    // The address and holder fields are read big-endian: bytes 0A 00 00 02 give 0x0A000002.
    EXPECT_EQ(found[0].address, 0x0A000002u);
    EXPECT_EQ(found[0].hardwareAddress, (HardwareAddress{0x00, 0x80, 0x41, 0x12, 0x34, 0x56}));
    EXPECT_EQ(found[0].holder, 0x0A000009u);
    EXPECT_EQ(found[1].kind, ScanKind::RouterAnswered);
    // The loader reply's zero address and zero holder come through as 0; they are not filtered
    // out.
    EXPECT_EQ(found[1].address, 0u);
    EXPECT_EQ(found[1].hardwareAddress, (HardwareAddress{0x00, 0x80, 0x41, 0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(found[1].holder, 0u);
    EXPECT_TRUE(errors.empty());
    // A running scan does not take the protocol out of Idle.
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);

    // Replies do not end a broadcast scan; the end still comes from the timer.
    Tick(4);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[2].kind, ScanKind::EndOfScan);
}

// Once logged in, both kinds of scan are ignored outright: nothing is sent and no callback runs,
// not even an EndOfScan.
TEST_F(Discovery, ScansNeedIdle) {
    LogIn();
    protocol.Discovery().ScanRouters(Collect());
    protocol.Discovery().ScanOverview(CollectOverview());
    Tick(6);
    EXPECT_EQ(ScansSent(Command::Scan), 0u);
    EXPECT_EQ(ScansSent(Command::OverviewScan), 0u);
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(overview.empty());
    EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
}

// One router asked by its address: repeated as a scan is, ended by its
// answer (not another router's, nor its loader's) or when a scan would end.
TEST_F(Discovery, ALookUpAsksOneRouterAndEndsWithItsAnswer) {
    // Counts Scan datagrams sent to one destination, checking that each carries the same 4 bytes a
    // broadcast scan does.
    const auto scansTo = [this](Ipv4Value destination) {
        std::size_t n = 0;
        for (const Datagram& d : net.SentBy(kTool)) {
            if (d.Command() != static_cast<std::uint16_t>(Command::Scan)) continue;
            EXPECT_EQ(d.bytes, (Bytes{0xF0, 0x31, 0x00, 0x00}));
            n += d.destination == destination;
        }
        return n;
    };
    // A reply whose address field holds kRouterA's value, as the expectation on found[0].address
    // shows.
    const Bytes answer = {0x00, 0x00, 0x00, 0x80, 0x41, 0x12, 0x34, 0x56,
                          0x0A, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00};

    // Unanswered: three requests a second apart, the end with the fourth tick.
    protocol.Discovery().LookUpRouter(kRouterA, Collect());
    Pump();
    // A look-up repeats on the same schedule as a broadcast scan: three requests and an end on
    // tick 4.
    const std::size_t sentAfterTick[] = {1, 2, 3, 3};
    for (std::size_t t = 0; t < 4; ++t) {
        Tick();
        SCOPED_TRACE(t + 1);
        EXPECT_EQ(scansTo(kRouterA), sentAfterTick[t]);
        EXPECT_EQ(found.size(), t < 3 ? 0u : 1u);
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, ScanKind::EndOfScan);
    // A look-up is addressed only to the router asked about, never to kScanAddress.
    EXPECT_EQ(scansTo(kScanAddress), 0u);

    // Answered: the answer, the end at once, and nothing more.
    found.clear();
    // Clearing the log makes scansTo count only the second look-up's datagrams.
    net.ClearLog();
    protocol.Discovery().LookUpRouter(kRouterA, Collect());
    Pump();
    ReplyFrom(other, Command::ScanReply,
              Bytes{0x00, 0x00, 0x00, 0x80, 0x41, 0xAB, 0xCD, 0xEF, 0x0A, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00});
    Reply(Command::ScanReply, Bytes{0x00, 0x00, 0x00, 0x80, 0x41, 0x12, 0x34, 0x56, 0, 0, 0, 0, 0, 0, 0, 0});
    // Neither the other router's reply nor kRouterA's zero-address reply has been reported.
    EXPECT_TRUE(found.empty());
    Reply(Command::ScanReply, answer);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].kind, ScanKind::RouterAnswered);
    EXPECT_EQ(found[0].address, kRouterA);
    EXPECT_EQ(found[0].hardwareAddress, (HardwareAddress{0x00, 0x80, 0x41, 0x12, 0x34, 0x56}));
    EXPECT_EQ(found[1].kind, ScanKind::EndOfScan);
    // The matching answer disarms the look-up's timer, so the end comes exactly once and at once.
    EXPECT_EQ(endpoint.Timers().ArmedCount(), 0);
    Reply(Command::ScanReply, answer);  // its answer to a repeat
    Tick(5);
    EXPECT_EQ(found.size(), 2u);
    // Only the first request went out; the answer came before any repeat was due.
    EXPECT_EQ(scansTo(kRouterA), 1u);

    // Only while idle.
    found.clear();
    net.ClearLog();
    // The look-up is started after LogIn, so it is dropped like a scan: no request and no report.
    LogIn();
    protocol.Discovery().LookUpRouter(kRouterA, Collect());
    Tick(4);
    EXPECT_EQ(scansTo(kRouterA), 0u);
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(errors.empty());
}

// A log-in started during a look-up gets no repeat of it: the router's
// answer would end that log-in.
TEST_F(Discovery, ALookUpSendsNoRepeatOnceALogInHasBegun) {
    // Here the look-up starts while Idle and the log-in begins before its repeats are due.
    protocol.Discovery().LookUpRouter(kRouterA, Collect());
    Pump();
    LogIn();
    net.ClearLog();
    // Four ticks span both repeat times and the end.
    Tick(4);
    // Every datagram sent after the log-in is checked, so no Scan may appear even as a repeat.
    for (const Datagram& d : net.SentBy(kTool)) EXPECT_NE(d.Command(), static_cast<std::uint16_t>(Command::Scan));
    EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
    EXPECT_TRUE(errors.empty());
}

// With every send failing, no error reaches errors, yet the scan still runs its four ticks and
// ends normally.
TEST_F(Discovery, SendFailuresOfScansAreNotReported) {
    socket.failSend = true;
    protocol.Discovery().ScanRouters(Collect());
    Tick(4);
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, ScanKind::EndOfScan);
}

TEST_F(Discovery, OverviewRecordsWithAndWithoutDetails) {
    protocol.Discovery().ScanOverview(CollectOverview());
    Pump();
    EXPECT_EQ(ScansSent(Command::OverviewScan), 1u);

    // Layout: 2 unread bytes, then for each of two channels a state byte, a 4-byte partner and a
    // 20-byte phone field. Then come a D-channel byte, a line-type byte and a 10-byte firmware
    // field.
    const Bytes full = Cat({
        {0x00, 0x00},
        {0x03},
        {0xC0, 0xA8, 0x00, 0x05},
        Text("030111", 20),
        {0x01},
        {0xC0, 0xA8, 0x00, 0x06},
        Text("040222", 20),
        {0x01},  // DSS1
        {0x02},  // leased FVS01
        Text("IPX 3.14", 10),
    });
    // 2 + 2 × (1 + 4 + 20) + 1 + 1 + 10 = 64.
    ASSERT_EQ(full.size(), 64u);
    Reply(Command::OverviewReply, full);
    // 52 bytes: no details, and a telephone number without NUL.
    const Bytes plain = Cat({
        {0x00, 0x00},
        {0x00},
        {0x00, 0x00, 0x00, 0x00},
        Text("", 20),
        {0x05},
        {0x0A, 0x00, 0x00, 0x07},
        Text("98765432109876543210", 20),
    });
    // 2 + 2 × 25 = 52: both channels and no detail bytes, the shortest reply accepted here.
    ASSERT_EQ(plain.size(), 52u);
    ReplyFrom(other, Command::OverviewReply, plain);
    // A 51-byte reply is dropped without a record or an error.
    ReplyFrom(other, Command::OverviewReply, Bytes(plain.begin(), plain.end() - 1));

    ASSERT_EQ(overview.size(), 2u);
    const OverviewRecord& a = overview[0];
    EXPECT_EQ(a.kind, ScanKind::RouterAnswered);
    // source comes from the sender: Reply arrives from kRouterA and ReplyFrom(other) from
    // kRouterB.
    EXPECT_EQ(a.source, kRouterA);
    EXPECT_EQ(a.channel[0].state, 3);
    EXPECT_EQ(a.channel[0].partner, 0xC0A80005u);
    EXPECT_EQ(a.channel[0].phoneNumber, "030111");
    EXPECT_EQ(a.channel[1].state, 1);
    EXPECT_EQ(a.channel[1].partner, 0xC0A80006u);
    EXPECT_EQ(a.channel[1].phoneNumber, "040222");
    EXPECT_EQ(a.dChannel, 1);
    EXPECT_EQ(a.lineType, 2);
    EXPECT_EQ(a.firmware, "IPX 3.14");

    const OverviewRecord& b = overview[1];
    EXPECT_EQ(b.source, kRouterB);
    EXPECT_EQ(b.channel[0].state, 0);
    EXPECT_EQ(b.channel[0].partner, 0u);
    EXPECT_EQ(b.channel[0].phoneNumber, "");
    EXPECT_EQ(b.channel[1].state, 5);
    EXPECT_EQ(b.channel[1].partner, 0x0A000007u);
    // A phone field filled with all 20 digits and no terminator is read as all 20 characters.
    EXPECT_EQ(b.channel[1].phoneNumber, "98765432109876543210");
    // Without the detail bytes, dChannel, lineType and firmware stay zero or empty.
    EXPECT_EQ(b.dChannel, 0);
    EXPECT_EQ(b.lineType, 0);
    EXPECT_EQ(b.firmware, "");
    EXPECT_TRUE(errors.empty());

    // Sent again on tick 2, ended on tick 3.
    Tick(2);
    // The second query went out on tick 2, after the replies; replies do not stop the repeat.
    EXPECT_EQ(ScansSent(Command::OverviewScan), 2u);
    EXPECT_EQ(overview.size(), 2u);
    Tick();
    ASSERT_EQ(overview.size(), 3u);
    EXPECT_EQ(overview[2].kind, ScanKind::EndOfScan);
    // After the end, no more queries and no more records.
    Tick(3);
    EXPECT_EQ(overview.size(), 3u);
    EXPECT_EQ(ScansSent(Command::OverviewScan), 2u);
}

// EndOverviewScan silences the scan completely: no repeat is sent and the callback never gets an
// EndOfScan.
TEST_F(Discovery, AnOverviewEndedOrReplacedSendsAndReportsNoMore) {
    protocol.Discovery().ScanOverview(CollectOverview());
    Pump();
    protocol.Discovery().EndOverviewScan();
    Tick(4);
    EXPECT_EQ(ScansSent(Command::OverviewScan), 1u);
    EXPECT_TRUE(overview.empty());

    // A new scan a tick into another one runs its own two ticks.
    std::vector<OverviewRecord> first;
    protocol.Discovery().ScanOverview([&](const OverviewRecord& r) { first.push_back(r); });
    Tick();
    // Starting an overview while one runs replaces it. The first callback is never called again,
    // and the new scan counts its ticks from here.
    protocol.Discovery().ScanOverview(CollectOverview());
    // Two ticks after the replacement bring its repeat but not yet its end.
    Tick(2);
    EXPECT_TRUE(overview.empty());
    Tick();
    ASSERT_EQ(overview.size(), 1u);
    EXPECT_EQ(overview[0].kind, ScanKind::EndOfScan);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(ScansSent(Command::OverviewScan), 1u + 2u + 1u);  // the first's second query never went
    // Other timers are left alone: a router scan started meanwhile still ends.
    std::vector<RouterDescriptor> scan;
    // The router scan starts before EndOverviewScan and must survive it.
    protocol.Discovery().ScanRouters([&](const RouterDescriptor& d) { scan.push_back(d); });
    protocol.Discovery().EndOverviewScan();
    Tick(4);
    ASSERT_EQ(scan.size(), 1u);
    EXPECT_EQ(scan[0].kind, ScanKind::EndOfScan);
}

// ------------------------------------------------------------------- log-in

class Login : public ProtocolHarness {
protected:
    // Appends each login result to logins, which tests read by index.
    RouterLogin::LoginFn Collect() {
        return [this](const LoginResult& r) { logins.push_back(r); };
    }
};

// Neither address starts an attempt. OpenRouter hands the address itself back as its value, the
// state stays Idle, and nothing is sent.
TEST_F(Login, NoAddressOrTheScanAddressIsNotOpened) {
    for (Ipv4Value address : {kScanAddress, Ipv4Value{0}}) {
        EXPECT_EQ(protocol.Login().OpenRouter(Collect(), address), std::int64_t{address});
        EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    }
    Pump();
    EXPECT_TRUE(net.SentBy(kTool).empty());
    EXPECT_TRUE(logins.empty());
}

TEST_F(Login, OpeningTwiceReturnsTheState) {
    // The first call returns the OpenRequest's sequence number. The second, made while in
    // OpenSent, returns that state's numeric value and sends nothing to kRouterB.
    EXPECT_EQ(protocol.Login().OpenRouter(Collect(), kRouterA), 1);  // sequence of the OpenRequest
    EXPECT_EQ(protocol.Login().OpenRouter(Collect(), kRouterB), static_cast<int>(ProtocolState::OpenSent));
    Pump();
    EXPECT_TRUE(other.inbox.empty());
    // The last two header bytes carry the sequence 1 that OpenRouter returned.
    EXPECT_EQ(LastRequest().bytes, (Bytes{0x10, 0x01, 0x00, 0x01}));
}

TEST_F(Login, RejectedSendEndsTheAttempt) {
    socket.failSend = true;
    // A refused send gives a negative return, drops back to Idle and reports error 1 at once.
    EXPECT_LT(protocol.Login().OpenRouter(Collect(), kRouterA), 0);
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), 1);
    socket.failSend = false;
    // Fifteen ticks with sending working again produce no requests, so the failed attempt left
    // nothing queued for repeat.
    Tick(15);  // nothing left to retransmit
    EXPECT_TRUE(Requests().empty());
}

TEST_F(Login, AcceptedWithoutDetails) {
    // The harness helper completes a log-in whose three counts come back unchanged in the result.
    LogIn(3, 0x0105, 7);
    ASSERT_EQ(logins.size(), 1u);
    const LoginResult& r = logins[0];
    EXPECT_EQ(r.kind, LoginKind::Accepted);
    EXPECT_EQ(r.targetCount, 3);
    EXPECT_EQ(r.routeCount, 0x0105);
    EXPECT_EQ(r.filterCount, 7);
    // Without the detail bytes, the netmask, phone number and firmware are empty and the two codes
    // are 0.
    EXPECT_EQ(r.netmask, "");
    EXPECT_EQ(r.phoneNumber, "");
    EXPECT_EQ(r.dChannel, 0);
    EXPECT_EQ(r.lineType, 0);
    EXPECT_EQ(r.firmware, "");
    EXPECT_EQ(protocol.LoggedInRouter(), kRouterA);
    EXPECT_TRUE(engine.Attached());
    EXPECT_TRUE(errors.empty());
}

TEST_F(Login, AcceptedWithDetails) {
    ASSERT_EQ(protocol.Login().OpenRouter(Collect(), kRouterA), 1);
    Pump();
    // Layout: 2 unread bytes, three 16-bit counts, a 4-byte netmask, a 20-byte phone field, two
    // code bytes and a 10-byte firmware field: 2+6+4+20+1+1+10 = 44.
    const Bytes accepted = Cat({
        {0x00, 0x00},
        {0x00, 0x02},
        {0x00, 0x04},
        {0x00, 0x03},
        {0xFF, 0xFF, 0xFF, 0x00},
        Text("0301234567", 20),
        {0x00},                  // 1TR6
        {0x03},                  // leased FVS02
        Text("0123456789", 10),  // fills the field
    });
    ASSERT_EQ(accepted.size(), 44u);
    Reply(Command::OpenAccepted, accepted);
    ASSERT_EQ(logins.size(), 1u);
    const LoginResult& r = logins[0];
    EXPECT_EQ(r.kind, LoginKind::Accepted);
    EXPECT_EQ(r.targetCount, 2);
    EXPECT_EQ(r.routeCount, 4);
    EXPECT_EQ(r.filterCount, 3);
    // The 4 netmask bytes are rendered in dotted form.
    EXPECT_EQ(r.netmask, "255.255.255.0");
    EXPECT_EQ(r.phoneNumber, "0301234567");
    EXPECT_EQ(r.dChannel, 0);
    EXPECT_EQ(r.lineType, 3);
    // A firmware string that fills all 10 bytes with no terminator is still read whole.
    EXPECT_EQ(r.firmware, "0123456789");
    EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
}

TEST_F(Login, ChallengeIsAnsweredWithTheScrambledPassword) {
    ASSERT_EQ(protocol.Login().OpenRouter(Collect(), kRouterA), 1);
    Pump();
    // The payload is the big-endian challenge value, and the third argument is the reply's own
    // sequence, which becomes challengeSequence.
    Reply(Command::Challenge, {0x12, 0x34}, 0x0005);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].kind, LoginKind::PasswordRequested);
    EXPECT_EQ(logins[0].challenge, 0x1234);
    EXPECT_EQ(logins[0].challengeSequence, 5);
    EXPECT_EQ(protocol.State(), ProtocolState::ChallengeReceived);

    // Too long: not sent, still waiting for a password.
    protocol.Login().AnswerChallenge(5, "elevenchars", 0x1234);
    Pump();
    EXPECT_TRUE(RequestsOf(Command::PasswordAnswer).empty());
    EXPECT_EQ(protocol.State(), ProtocolState::ChallengeReceived);

    // 0x1234 mod 257 = 34; key bytes 7A 60 1C 6A 36 AE E7 7C 65 29, XOR "abc".
    protocol.Login().AnswerChallenge(5, "abc", 0x1234);
    Pump();
    // Checking the first three bytes: 7A^'a' = 1B, 60^'b' = 02 and 1C^'c' = 7F. The last seven are
    // the key bytes unchanged, because the password is padded with zeros.
    EXPECT_EQ(LastRequest().bytes, (Bytes{0x30, 0x04, 0x00, 0x02,  // PasswordAnswer, sequence 2
                                          0x00, 0x05,              // sequence of the Challenge
                                          0x1B, 0x02, 0x7F, 0x6A, 0x36, 0xAE, 0xE7, 0x7C, 0x65, 0x29}));

    // Four 16-bit fields: the first is not read, and the three counts follow, so filterCount is
    // the last, 3.
    Reply(Command::OpenAccepted, Cat({Be16(0), Be16(1), Be16(2), Be16(3)}));
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[1].kind, LoginKind::Accepted);
    EXPECT_EQ(logins[1].filterCount, 3);
    EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
}

TEST_F(Login, WrongPasswordIsRefusedAfterTheChallenge) {
    ASSERT_EQ(protocol.Login().OpenRouter(Collect(), kRouterA), 1);
    Pump();
    Reply(Command::Challenge, {0x00, 0x07}, 3);
    protocol.Login().AnswerChallenge(3, "wrong", 7);
    Pump();
    // The refusal reason is the 16-bit value in bytes 2 to 3; value 3 maps to WrongPassword, and
    // no holder bytes follow.
    Reply(Command::OpenRefused, {0x00, 0x00, 0x00, 0x03});
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[1].kind, LoginKind::Refused);
    EXPECT_EQ(logins[1].reason, RefusalReason::WrongPassword);
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    // A refusal detaches the engine as well as returning to Idle.
    EXPECT_FALSE(engine.Attached());
    Tick(30);  // the answer came: no reply time-out afterwards
    EXPECT_TRUE(errors.empty());
}

TEST_F(Login, EmptyPasswordIsSentAsTheKeyBytes) {
    ASSERT_EQ(protocol.Login().OpenRouter(Collect(), kRouterA), 1);
    Pump();
    Reply(Command::Challenge, {0x01, 0x01}, 0x0102);  // 257: the same key bytes as 0
    protocol.Login().AnswerChallenge(0x0102, "", 0x0101);
    Pump();
    // Payload skips the 4-byte header: the echoed challenge sequence 0x0102, then the k = 0 key
    // bytes from the KeyBytes test, since an empty password changes nothing.
    EXPECT_EQ(LastRequest().Payload(), (Bytes{0x01, 0x02, 0x21, 0x78, 0x5B, 0x0F, 0x49, 0xE0, 0x6A, 0x36, 0xAE, 0xE7}));
}

TEST(PasswordScrambling, KeyBytes) {
    // k = 0: (0 + 13) * 167 = 2171, >> 6 = 33; (33 + 13) * 167 = 7682, >> 6 = 120;
    // (120 + 13) * 167 = 22211, >> 6 = 347, low 8 bits 91; ...
    const Key zero = {0x21, 0x78, 0x5B, 0x0F, 0x49, 0xE0, 0x6A, 0x36, 0xAE, 0xE7};
    EXPECT_EQ(PasswordKeyBytes(0), zero);
    EXPECT_EQ(PasswordKeyBytes(256), zero);  // remainder 256 becomes 0
    EXPECT_EQ(PasswordKeyBytes(257), zero);
    EXPECT_EQ(ScramblePassword("", 0), zero);
    EXPECT_NE(PasswordKeyBytes(1), zero);

    for (std::uint16_t k : {1, 34, 255, 1000, 30000, 65278}) {
        SCOPED_TRACE(k);
        // Key bytes depend only on k modulo 257; the largest case, 65278 + 257 = 65535, still fits
        // in 16 bits.
        EXPECT_EQ(PasswordKeyBytes(k), PasswordKeyBytes(static_cast<std::uint16_t>(k + 257)));
        EXPECT_EQ(ScramblePassword("", k), PasswordKeyBytes(k));
        const Key once = ScramblePassword("Secret#9", k);
        // All ten scrambled bytes are passed back, zeros included, by viewing the array as a
        // 10-character string.
        const std::string_view scrambled(reinterpret_cast<const char*>(once.data()), once.size());
        const Key twice = ScramblePassword(scrambled, k);
        // Scrambling twice with the same k restores the password, padded with zeros to 10 bytes,
        // because XOR with the same key undoes itself.
        EXPECT_EQ(twice, (Key{'S', 'e', 'c', 'r', 'e', 't', '#', '9', 0, 0}));
    }
}

TEST_F(Login, MalformedChallengeEndsTheAttemptWithAReport) {
    // Ending quietly would leave the caller waiting for a result for ever.
    for (const Bytes& challenge : {Bytes{0x12, 0x34, 0x56}, Bytes{0x12}}) {
        // Each loop's OpenRouter succeeds because the previous malformed challenge already ended
        // that attempt in Idle.
        ASSERT_GT(protocol.Login().OpenRouter(Collect(), kRouterA), 0);
        Pump();
        Reply(Command::Challenge, challenge);
        EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    }
    EXPECT_TRUE(logins.empty());
    // Challenges of 3 and of 1 byte both end with error 1, no login result and no Close sent.
    EXPECT_EQ(errors, (std::vector<int>{1, 1}));
    EXPECT_TRUE(RequestsOf(Command::Close).empty());
}

TEST_F(Login, RefusalsCarryReasonAndHolder) {
    test::FakeNameService names({{0x0A000009u, "pc-nine"}});
    test::ScopedNameResolution resolve(names);  // the holder is shown dotted all the same

    struct Case {
        Bytes payload;
        std::uint16_t reason;
        const char* holder;
    } const cases[] = {
        {{0x00, 0x00, 0x00, 0x04, 0x0A, 0x00, 0x00, 0x09}, 4, "10.0.0.9"},
        {{0x00, 0x00, 0x00, 0x03}, 3, ""},
        {{0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 256, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        logins.clear();
        ASSERT_GT(protocol.Login().OpenRouter(Collect(), kRouterA), 0);
        Pump();
        Reply(Command::OpenRefused, c.payload);
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0].kind, LoginKind::Refused);
        // Reason 256 is outside the named values, yet it comes through unchanged once cast back.
        EXPECT_EQ(static_cast<std::uint16_t>(logins[0].reason), c.reason);
        EXPECT_EQ(logins[0].holder, c.holder);
        EXPECT_EQ(protocol.State(), ProtocolState::Idle);
        EXPECT_FALSE(engine.Attached());
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(Login, UnacknowledgedOpenRequestReports8888) {
    // With acknowledgements off, the OpenRequest is retransmitted.
    routerAcks = false;
    ASSERT_EQ(protocol.Login().OpenRouter(Collect(), kRouterA), 1);
    // Through eleven ticks the attempt still waits in OpenSent without an error.
    Tick(11);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(protocol.State(), ProtocolState::OpenSent);
    Tick();
    EXPECT_EQ(errors, std::vector<int>{8888});
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    // Error 8888 arrives on tick 12, after three OpenRequests in all.
    EXPECT_EQ(RequestsOf(Command::OpenRequest).size(), 3u);
    EXPECT_TRUE(logins.empty());
}

TEST_F(Login, UnacknowledgedPasswordAnswerReports8888) {
    ASSERT_EQ(protocol.Login().OpenRouter(Collect(), kRouterA), 1);
    Pump();
    Reply(Command::Challenge, {0x00, 0x01}, 7);
    routerAcks = false;
    protocol.Login().AnswerChallenge(7, "pw", 1);
    Tick(12);
    EXPECT_EQ(errors, std::vector<int>{8888});
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    // The unacknowledged PasswordAnswer follows the same rule: three copies, then 8888 within
    // twelve ticks.
    EXPECT_EQ(RequestsOf(Command::PasswordAnswer).size(), 3u);
}

// The router acknowledges but its answer is lost: the attempt must not hang.
TEST_F(Login, AcknowledgedButUnansweredRequestsEndAfterTheReplyTimeout) {
    ASSERT_EQ(protocol.Login().OpenRouter(Collect(), kRouterA), 1);
    Pump();
    Tick(10);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(protocol.State(), ProtocolState::OpenSent);
    Tick();
    EXPECT_EQ(errors, std::vector<int>{8888});
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    // An acknowledged request is not resent, yet the missing answer still ends the attempt on tick
    // 11 with 8888.
    EXPECT_EQ(RequestsOf(Command::OpenRequest).size(), 1u);

    // The password prompt may take its time; the answer to it may not.
    errors.clear();
    // After Idle the next OpenRequest again carries sequence 1.
    ASSERT_EQ(protocol.Login().OpenRouter(Collect(), kRouterA), 1);  // numbering starts afresh
    Pump();
    Reply(Command::Challenge, {0x00, 0x01}, 7);
    // While it waits for a password, no reply time-out runs, even over 100 ticks.
    Tick(100);
    EXPECT_EQ(protocol.State(), ProtocolState::ChallengeReceived);
    protocol.Login().AnswerChallenge(7, "pw", 1);
    Pump();
    Tick(10);
    EXPECT_TRUE(errors.empty());
    Tick();
    // Once the password answer is sent, the usual eleven-tick reply time-out applies.
    EXPECT_EQ(errors, std::vector<int>{8888});
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    EXPECT_FALSE(engine.Attached());
}

TEST_F(Login, CloseRouterFreesTheTransport) {
    std::vector<RouterDescriptor> found;
    LogIn();
    protocol.Monitor().StartStatus([](const LineStatus&) {});
    Pump();
    // While logged in, other hosts are not heard.
    ReplyFrom(other, Command::ScanReply, Bytes(16, 0x01));
    EXPECT_TRUE(engine.Attached());

    protocol.Login().CloseRouter();
    Pump();
    // The Close request carries sequence 0 in its header.
    EXPECT_EQ(LastRequest().bytes, (Bytes{0x10, 0x03, 0x00, 0x00}));
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    EXPECT_EQ(protocol.LoggedInRouter(), 0u);
    EXPECT_FALSE(engine.Attached());
    protocol.Login().CloseRouter();  // not logged in: nothing
    Pump();
    // Closing sends Dispatcher::kCloseCopies copies of Close; the second CloseRouter, made while
    // not logged in, adds none.
    EXPECT_EQ(RequestsOf(Command::Close).size(), std::size_t{Dispatcher::kCloseCopies});

    protocol.Discovery().ScanRouters([&](const RouterDescriptor& d) { found.push_back(d); });
    ReplyFrom(other, Command::ScanReply, Bytes(16, 0x01));
    ASSERT_EQ(found.size(), 1u);
    // After the close, other hosts are heard again: bytes 8 to 11, all 0x01, become the address
    // 0x01010101.
    EXPECT_EQ(found[0].address, 0x01010101u);

    Tick(4);  // let the scan end
    // A new log-in to kRouterB starts again at sequence 1 and reaches that router's inbox.
    EXPECT_EQ(protocol.Login().OpenRouter(Collect(), kRouterB), 1);
    Pump();
    ASSERT_FALSE(other.inbox.empty());
    EXPECT_EQ(other.inbox.back().bytes, (Bytes{0x10, 0x01, 0x00, 0x01}));
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace kaldex::test
