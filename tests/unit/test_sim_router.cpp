// One simulated router on virtual time: what it sends, in which order, and
// what it keeps, for requests as the tool sends them.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "config/text.h"
#include "protocol/firmware_image.h"
#include "protocol/protocol.h"
#include "sim/demo_routers.h"
#include "sim/firmware.h"
#include "sim/router.h"
#include "support/sim_virtual_time.h"

namespace kaldex::sim {
namespace {

constexpr Address kWs = 0x7F000001u;     // the workstation
constexpr Address kOther = 0x7F000063u;  // another one
constexpr Address kRouterAt = 0x7F000002u;

// A captured datagram holds a big-endian command in bytes 0..1, the sequence number in 2..3, and
// the payload after that. Sequence 0 marks an unnumbered datagram that gets no acknowledgement.
struct Sent {
    Address to;
    Bytes bytes;
    std::uint16_t Command() const { return Be16(bytes.data()); }
    std::uint16_t Sequence() const { return Be16(bytes.data() + 2); }
    Bytes Payload() const { return Bytes(bytes.begin() + 4, bytes.end()); }
};

// Host for the router under test. It records every datagram and runs timers on virtual time only
// when Advance is called. Tests use its public fields to refuse addresses, inject faults and set
// timings.
class FakeHost final : public RouterHost {
public:
    void Send(Router&, Address to, std::span<const std::uint8_t> datagram) override {
        sent.push_back({to, Bytes(datagram.begin(), datagram.end())});
    }
    TimerId Schedule(int ms, std::function<void()> f) override { return timers_.Schedule(ms, std::move(f)); }
    void Cancel(TimerId id) override { timers_.Cancel(id); }
    std::int64_t NowMs() override { return timers_.Now(); }
    // A refused address returns false without recording a move or rebinding, so the router keeps
    // its old address.
    bool Move(Router& router, Address to) override {
        if (refuse.count(to) != 0) return false;
        moves.push_back(to);
        router.SetBoundAddress(to);
        return true;
    }
    void Store(Router&) override { ++stores; }
    void Note(Router&, const std::string& text) override { notes.push_back(text); }
    // A fixed linear congruential sequence starting from seed 1, so random events such as incoming
    // calls fall at the same virtual times on every run.
    std::uint32_t Random() override { return random_ = random_ * 1103515245u + 12345u; }
    const RouterFaults& Faults() override { return faults; }
    const RouterTiming& Timing() override { return timing; }

    // Runs the timers that fall due within the next ms milliseconds of virtual time.
    void Advance(int ms) { timers_.RunUntil(timers_.Now() + ms); }
    // Hands over and clears everything sent so far, so each check sees only new datagrams.
    std::vector<Sent> Take() { return std::exchange(sent, {}); }

    std::vector<Sent> sent;
    std::vector<Address> moves;
    std::set<Address> refuse;
    std::vector<std::string> notes;
    int stores = 0;
    RouterFaults faults;
    RouterTiming timing;

private:
    std::uint32_t random_ = 1;
    VirtualTimers timers_;
};

Bytes Request(std::uint16_t command, std::uint16_t sequence, const Bytes& payload = {}) {
    return Datagram(command, sequence, payload);
}
// Firmware 5.01 with a settings record only (1TR6, 127.0.0.64 unless
// another address is given), as the tool writes it.
Bytes ImageWithSettings(const char* address = "127.0.0.64") {
    Bytes image;
    std::string error;
    EXPECT_TRUE(MakeFirmwareImage(FirmwareRecipe{"5.01", true, kImageMinSize}, image, error)) << error;
    RouterSettings settings{};
    CopyText(settings.address, address);
    CopyText(settings.netmask, "255.0.0.0");
    CopyText(settings.firmwareVersion, "5.01");
    settings.dChannel = 0;
    // Produces only the settings record; the null arguments leave targets, routes and filters out.
    const std::vector<std::uint8_t> records = ConfigurationRecords(settings, kWs, nullptr, nullptr, nullptr);
    // Written where the loader looks for configuration, replacing the 0xFF fill of the empty
    // image.
    std::copy(records.begin(), records.end(), image.begin() + kImageAreaOffset);
    return image;
}
Bytes Ack(std::uint16_t sequence) {
    // An acknowledgement is itself unnumbered and carries the acknowledged number big-endian as
    // its payload.
    return Datagram(cmd::kAck, 0, {static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence)});
}

class SimRouter : public ::testing::Test {
protected:
    void Make(RouterFlash flash) {
        // Forces the flash address to match the address the router is bound to, so the two agree
        // from boot on.
        flash.address = kRouterAt;
        router_ = std::make_unique<Router>(host_, std::move(flash), kRouterAt);
        router_->Boot();
    }
    void SetUp() override {
        // The call timings the tests below count with.
        host_.timing.dialStep = 600;
        host_.timing.connect = 1200;
        // DemoRouters()[0] has an empty password, so LogIn is accepted without a challenge.
        Make(DemoRouters()[0]);
    }

    void From(Address source, const Bytes& datagram) { router_->OnDatagram(source, datagram, false); }
    // Sends a request, acknowledges the router's reply; returns what the router sent.
    std::vector<Sent> Exchange(std::uint16_t command, const Bytes& payload = {}, Address source = kWs) {
        // Pre-increments, so each exchange in a session uses the number after the previous one.
        From(source, Request(command, ++sequence_, payload));
        std::vector<Sent> out = host_.Take();
        for (const Sent& s : out)
            if (s.Sequence() != 0) From(source, Ack(s.Sequence()));
        return out;
    }
    // The one numbered reply of an exchange (after its acknowledgement).
    Sent Reply(std::uint16_t command, const Bytes& payload = {}, Address source = kWs) {
        const std::vector<Sent> out = Exchange(command, payload, source);
        // Expects exactly two datagrams: the acknowledgement of the request, then the reply.
        EXPECT_EQ(out.size(), 2u);
        EXPECT_EQ(out.at(0).Command(), cmd::kAck);
        return out.at(1);
    }
    void LogIn() { ASSERT_EQ(Reply(cmd::kOpenRequest).Command(), cmd::kOpenAccepted); }
    void LogOut() {
        // Close goes out unnumbered and nothing is taken, so anything the router sends in answer
        // stays in host_.sent.
        From(kWs, Request(cmd::kClose, 0));
        sequence_ = 0;  // the tool numbers from 1 again
    }
    std::uint16_t Count(int which) {
        const Sent s = Reply(cmd::kOpenRequest);
        // OpenAccepted carries the table counts as big-endian pairs from payload byte 2; for the
        // demo router, count 0 is 4. Count leaves the session logged in.
        return Be16(s.Payload().data() + 2 + 2 * which);
    }
    // LoaderStart for this router's hardware address, moving it to `address`.
    Bytes LoaderStart(Address address) {
        // Ten bytes: the six-byte hardware address, then the address to move to, big-endian at
        // 6..9.
        Bytes start(10, 0);
        std::copy(router_->Flash().hardware.begin(), router_->Flash().hardware.end(), start.begin());
        SetBe32(start.data() + 6, address);
        return start;
    }
    // Sends an image in 500-byte blocks the way the tool does; FirmwareEnd
    // only when `end`. Returns the last block's datagram.
    Bytes Load(const Bytes& start, const Bytes& image, bool end = true) {
        // LoaderStart is unnumbered and must be answered by one numbered LoaderReady that echoes
        // the four address bytes.
        router_->OnDatagram(kWs, Request(cmd::kLoaderStart, 0, start), true);
        std::vector<Sent> ready = host_.Take();
        EXPECT_EQ(ready.size(), 1u);
        EXPECT_EQ(ready.at(0).Command(), cmd::kLoaderReady);
        EXPECT_NE(ready.at(0).Sequence(), 0);
        EXPECT_EQ(ready.at(0).Payload(), Bytes(start.begin() + 6, start.end()));
        std::uint16_t sequence = 0;
        Bytes last;
        // Each block carries a big-endian offset and up to 500 image bytes. A 0x60000-byte image
        // gives 786 full blocks and a last block of 216 bytes at offset 393000, which ends the
        // loop. An image whose size is a multiple of 500 would end with a block holding only the
        // offset.
        for (std::size_t offset = 0;; offset += 500) {
            const std::size_t n = std::min<std::size_t>(500, image.size() - offset);
            Bytes block(4 + n);
            SetBe32(block.data(), static_cast<std::uint32_t>(offset));
            std::copy(image.begin() + static_cast<long>(offset), image.begin() + static_cast<long>(offset + n),
                      block.begin() + 4);
            last = Request(cmd::kFirmwareBlock, ++sequence, block);
            From(kWs, last);
            const std::vector<Sent> acks = host_.Take();
            // Each block gets its acknowledgement and nothing else.
            EXPECT_EQ(acks.size(), 1u);
            if (n < 500) break;
        }
        // FirmwareEnd is unnumbered; without it, the router has to finish after the short block by
        // itself.
        if (end) From(kWs, Request(cmd::kFirmwareEnd, 0));
        return last;
    }

    FakeHost host_;
    std::unique_ptr<Router> router_;
    std::uint16_t sequence_ = 0;
};

TEST_F(SimRouter, AcknowledgementFirstThenTheReplyRepeatedUntilAcknowledged) {
    From(kWs, Request(cmd::kOpenRequest, 1));
    std::vector<Sent> out = host_.Take();
    ASSERT_EQ(out.size(), 2u);
    // Sent before the reply: command kAck, sequence 0, and the request's number 1 as payload.
    EXPECT_EQ(out[0].bytes, (Bytes{0xFF, 0x00, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(out[0].to, kWs);
    const Sent reply = out[1];
    EXPECT_EQ(reply.Command(), cmd::kOpenAccepted);
    EXPECT_NE(reply.Sequence(), 0);
    // 44 bytes: counts, netmask, phone number, D channel, line type, firmware.
    Bytes expected(44, 0);
    // Big-endian counts 4, 4 and 5 fill payload bytes 2..7, followed by the netmask's first byte,
    // 0xFF, at 8.
    expected[3] = 4;
    expected[5] = 4;
    expected[7] = 5;
    expected[8] = 0xFF;
    const std::string phone = "04030123400";
    std::copy(phone.begin(), phone.end(), expected.begin() + 12);
    // D channel 1 at byte 32 and line type 0 at byte 33.
    expected[32] = 1;
    expected[33] = 0;
    const std::string firmware = "4.12";
    std::copy(firmware.begin(), firmware.end(), expected.begin() + 34);
    EXPECT_EQ(reply.Payload(), expected);

    // Nothing comes for 999 ms; the first repeat arrives at exactly 1000 ms.
    host_.Advance(999);
    EXPECT_TRUE(host_.sent.empty());
    host_.Advance(1);
    out = host_.Take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, reply.bytes);  // the same number: a repeat
    From(kWs, Ack(reply.Sequence()));
    // Once acknowledged, the reply is not repeated again, even after ten seconds.
    host_.Advance(10000);
    EXPECT_TRUE(host_.sent.empty());

    // Never acknowledged: five transmissions, then the router gives up.
    router_.reset();
    // Drops what the old router sent, so only the new router's output is counted.
    host_.Take();
    Make(DemoRouters()[0]);
    // Comes from another workstation, and its reply is never acknowledged; twenty seconds leave
    // room for every transmission.
    From(kOther, Request(cmd::kOpenRequest, 1));
    host_.Advance(20000);
    int replies = 0;
    for (const Sent& s : host_.Take()) replies += s.Command() == cmd::kOpenAccepted;
    EXPECT_EQ(replies, 5);
}

TEST_F(SimRouter, ARepeatedRequestIsAcknowledgedAgainButExecutedOnce) {
    LogIn();
    // A full-size route entry whose first byte is 0xFF, written to index 7.
    Bytes entry(3 + kRouteEntrySize, 0);
    entry[0] = kRouteTableId;
    entry[2] = 7;
    entry[3] = 0xFF;
    const Bytes write = Request(cmd::kWriteEntry, 2, entry);
    From(kWs, write);
    const std::vector<Sent> first = host_.Take();
    ASSERT_EQ(first.size(), 2u);
    // The write was executed and stored once.
    EXPECT_EQ(host_.stores, 1);
    // The acknowledgement was lost; the tool sends the same datagram again.
    host_.Advance(3000);
    host_.Take();
    From(kWs, write);
    std::vector<Sent> again = host_.Take();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].bytes, first[0].bytes);
    EXPECT_EQ(again[1].bytes, first[1].bytes);  // the reply, repeated, not a new one
    // Same numbers, same reply bytes and no second store: while its reply is outstanding, the
    // request counts as a repeat.
    EXPECT_EQ(host_.stores, 1);
    // Once the reply is acknowledged, the same bytes are a new request.
    From(kWs, Ack(first[1].Sequence()));
    From(kWs, write);
    // Executed again, and stored a second time.
    EXPECT_EQ(host_.stores, 2);
    host_.Take();

    // After a log-out the tool numbers from 1 again: not a repeat, even
    // when the last reply was never acknowledged.
    LogOut();
    host_.Take();
    From(kWs, Request(cmd::kOpenRequest, 1));
    LogOut();
    From(kWs, Request(cmd::kOpenRequest, 1));
    const std::vector<Sent> relogin = host_.Take();
    // The first OpenRequest's output was never taken or acknowledged, so both exchanges appear: an
    // acknowledgement and an OpenAccepted, twice.
    ASSERT_EQ(relogin.size(), 4u);  // two exchanges, each acknowledged and answered
    EXPECT_EQ(relogin[3].Command(), cmd::kOpenAccepted);
    // The second OpenAccepted has a new number, so the second request numbered 1 was not treated
    // as a repeat.
    EXPECT_NE(relogin[3].Sequence(), relogin[1].Sequence());
}

// A router that keeps several replies outstanding repeats each on its own
// timer, older ones after newer; the default one repeats only the newest.
TEST_F(SimRouter, SeveralRepliesOutstandingAreEachRepeatedOnTheirOwnTimer) {
    for (const int outstanding : {1, 8}) {
        SCOPED_TRACE(outstanding);
        RouterFlash flash = DemoRouters()[0];
        flash.outstanding = outstanding;
        Make(flash);
        // Discards whatever the fresh router sent at boot.
        host_.Take();
        EXPECT_EQ(router_->Outstanding(), outstanding);
        // OpenAccepted and the second EntryData go unacknowledged.
        From(kWs, Request(cmd::kOpenRequest, 1));
        // OpenAccepted goes out at virtual time 0 and stays unacknowledged until later.
        const std::uint16_t accepted = host_.Take().at(1).Sequence();
        host_.Advance(200);
        const std::uint16_t first = Exchange(cmd::kReadEntry, {kTargetTableId, 0, 0}).at(1).Sequence();
        host_.Advance(200);
        From(kWs, Request(cmd::kReadEntry, 3, {kTargetTableId, 0, 1}));
        const std::uint16_t second = host_.Take().at(1).Sequence();
        // Reply numbers grow with every reply; the given-up check below relies on this ordering.
        EXPECT_TRUE(accepted < first && first < second);

        // Milliseconds after the second EntryData, and the number repeated.
        std::vector<std::pair<int, std::uint16_t>> repeats;
        // Times count from the second EntryData, sent at virtual 400. OpenAccepted left 400 ms
        // before it, so its 1000 ms repeat falls at 600. Its acknowledgement at 1500 stops the
        // repeat that would fall at 1600.
        for (int ms = 100; ms <= 2500; ms += 100) {
            host_.Advance(100);
            for (const Sent& s : host_.Take()) repeats.emplace_back(ms, s.Sequence());
            if (ms == 1500) From(kWs, Ack(accepted));  // acknowledged at last
        }
        using Repeats = decltype(repeats);
        // With a limit of one, only the newest reply is kept, so OpenAccepted is never repeated.
        if (outstanding == 1)
            EXPECT_EQ(repeats, (Repeats{{1000, second}, {2000, second}}));
        else
            EXPECT_EQ(repeats, (Repeats{{600, accepted}, {1000, second}, {2000, second}}));
        // Acknowledging and logging out lets the next round start from a clean session with
        // numbering from 1.
        From(kWs, Ack(second));
        LogOut();
    }

    // More than that many unacknowledged: the oldest is given up.
    RouterFlash flash = DemoRouters()[0];
    // With a limit of 2, three numbered replies stay unacknowledged: OpenAccepted and two
    // EntryData.
    flash.outstanding = 2;
    Make(flash);
    host_.Take();
    From(kWs, Request(cmd::kOpenRequest, 1));
    for (std::uint16_t n = 2; n <= 3; ++n) From(kWs, Request(cmd::kReadEntry, n, {kRouteTableId, 0, 0}));
    std::set<std::uint16_t> replies;
    for (const Sent& s : host_.Take())
        if (s.Sequence() != 0) replies.insert(s.Sequence());
    ASSERT_EQ(replies.size(), 3u);
    host_.Advance(1000);
    std::set<std::uint16_t> repeated;
    for (const Sent& s : host_.Take()) repeated.insert(s.Sequence());
    // The set is ordered by number, so std::next(begin) and rbegin are the two newest. The oldest,
    // OpenAccepted, is no longer repeated, and a note records this.
    EXPECT_EQ(repeated, (std::set<std::uint16_t>{*std::next(replies.begin()), *replies.rbegin()}));
    EXPECT_NE(host_.notes.back().find("OpenAccepted given up"), std::string::npos) << host_.notes.back();
}

TEST_F(SimRouter, DeletionsLeaveHolesAndCountsAreTheHighestIndexPlusOne) {
    LogIn();
    // A WriteEntry with only table and index and no entry bytes deletes that index; the result
    // sits in the last two payload bytes.
    auto erase = [&](std::uint8_t index) {
        const Sent r = Reply(cmd::kWriteEntry, {kTargetTableId, 0, index});
        EXPECT_EQ(r.Payload(), (Bytes{0, 0, kTargetTableId, 0, index, 0, 0}));
    };
    erase(1);
    const Sent hole = Reply(cmd::kReadEntry, {kTargetTableId, 0, 1});
    EXPECT_EQ(hole.Payload(), (Bytes{0, 0, kTargetTableId, 0, 1}));  // no entry
    const Sent kept = Reply(cmd::kReadEntry, {kTargetTableId, 0, 2});
    // An occupied index returns the five-byte header followed by the whole encoded target.
    ASSERT_EQ(kept.Payload().size(), 5 + kTargetEntrySize);
    EXPECT_EQ(DecodeTarget(kept.Payload().data() + 5), *DemoRouters()[0].targets[2]);
    LogOut();
    // Index 1 is now a hole but index 3 is still stored, so the count is 3 + 1 = 4.
    EXPECT_EQ(Count(0), 4);
    // Count logged in; this closes that session before the next LogIn.
    LogOut();
    LogIn();
    erase(3);  // the tool deletes trailing indexes in increasing order
    erase(2);
    LogOut();
    // With indexes 2 and 3 gone, the highest index is 0, so the count is 1.
    EXPECT_EQ(Count(0), 1);
    // An index beyond anything stored reads as empty in every table.
    const Sent beyond = Reply(cmd::kReadEntry, {kFilterTableId, 0, 60});
    EXPECT_EQ(beyond.Payload(), (Bytes{0, 0, kFilterTableId, 0, 60}));
}

TEST_F(SimRouter, WriteResults) {
    // DemoRouters()[3] is a leased-line router, which refuses a second target.
    RouterFlash leased = DemoRouters()[3];
    Make(leased);
    LogIn();
    struct Case {
        const char* name;
        std::uint8_t table;
        std::uint8_t index;
        std::size_t length;
        bool flashFail;
        std::uint16_t result;
    };
    // Result 11 comes for an index past the table (63 is accepted, 64 is not) and for a second
    // leased target. Result 7 comes for a length that does not fit the table and for an unknown
    // table. Result 12 comes when the flash write fails.
    const Case cases[] = {
        {"route", kRouteTableId, 63, kRouteEntrySize, false, 0},
        {"route past the table", kRouteTableId, 64, kRouteEntrySize, false, 11},
        {"second target on a leased line", kTargetTableId, 1, kTargetEntrySize, false, 11},
        {"filter of a route's length", kFilterTableId, 0, kRouteEntrySize, false, 7},
        {"unknown table", 0x11, 0, kRouteEntrySize, false, 7},
        {"flash fails", kFilterTableId, 3, kFilterEntrySize, true, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every case, so only the flash-failure case sees a failing write.
        host_.faults.flashFail = c.flashFail;
        const RouterFlash before = router_->Flash();
        Bytes payload(3 + c.length, 0);
        payload[0] = c.table;
        payload[2] = c.index;
        const Sent r = Reply(cmd::kWriteEntry, payload);
        EXPECT_EQ(r.Command(), cmd::kWriteEntryResult);
        EXPECT_EQ(r.Payload(), (Bytes{0, 0, c.table, 0, c.index, 0, static_cast<std::uint8_t>(c.result)}));
        // A refused write leaves the whole flash as it was.
        if (c.result != 0) {
            EXPECT_EQ(router_->Flash(), before);
        }
    }
}

TEST_F(SimRouter, LogInWithPasswordAndTheRefusals) {
    RouterFlash flash = DemoRouters()[1];  // "geheim"
    Make(flash);
    // Every open uses number 1 and acknowledges the reply, so each call starts a fresh attempt.
    auto open = [&](Address source) {
        From(source, Request(cmd::kOpenRequest, 1));
        const std::vector<Sent> out = host_.Take();
        EXPECT_EQ(out.size(), 2u);
        From(source, Ack(out.at(1).Sequence()));
        return out.at(1);
    };
    // The answer echoes the challenge's number, shifted by skew, and the password scrambled with
    // the challenge's 16-bit payload as key, in the ten bytes from offset 2.
    auto answer = [&](Address source, const Sent& challenge, std::string_view password, int skew = 0) {
        Bytes p(12);
        SetBe16(p.data(), static_cast<std::uint16_t>(challenge.Sequence() + skew));
        const auto scrambled = ScramblePassword(password, Be16(challenge.Payload().data()));
        std::copy(scrambled.begin(), scrambled.end(), p.begin() + 2);
        From(source, Request(cmd::kPasswordAnswer, 2, p));
        const std::vector<Sent> out = host_.Take();
        EXPECT_EQ(out.size(), 2u);
        From(source, Ack(out.at(1).Sequence()));
        return out.at(1);
    };
    auto refusal = [](const Sent& s) {
        EXPECT_EQ(s.Command(), cmd::kOpenRefused);
        return s.Payload();
    };

    Sent challenge = open(kWs);
    ASSERT_EQ(challenge.Command(), cmd::kChallenge);
    EXPECT_EQ(challenge.Payload().size(), 2u);
    // A wrong password draws code 3.
    EXPECT_EQ(refusal(answer(kWs, challenge, "falsch")), (Bytes{0, 0, 0, 3}));
    challenge = open(kWs);
    EXPECT_EQ(refusal(answer(kWs, challenge, "geheim", 1)), (Bytes{0, 0, 0, 3}));  // answers another challenge
    EXPECT_EQ(refusal(answer(kWs, challenge, "geheim")), (Bytes{0, 0, 0, 1}));     // none asked now
    challenge = open(kWs);
    // One millisecond past challengeValid, the challenge has lapsed and draws code 6.
    host_.Advance(host_.timing.challengeValid + 1);
    host_.Take();
    EXPECT_EQ(refusal(answer(kWs, challenge, "geheim")), (Bytes{0, 0, 0, 6}));
    challenge = open(kWs);
    EXPECT_EQ(answer(kWs, challenge, "geheim").Command(), cmd::kOpenAccepted);
    // Holder names the workstation that logged in.
    EXPECT_EQ(router_->Holder(), kWs);

    // One workstation at a time: the other is told who holds the router.
    EXPECT_EQ(refusal(open(kOther)), (Bytes{0, 0, 0, 4, 0x7F, 0, 0, 1}));
    // Requests from someone not logged in are acknowledged and nothing else.
    From(kOther, Request(cmd::kReadEntry, 5, {kTargetTableId, 0, 0}));
    // Only the acknowledgement comes back; the read is not executed.
    const std::vector<Sent> ignored = host_.Take();
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(ignored[0].Command(), cmd::kAck);

    // Reserved for another workstation.
    flash.exclusive = kOther;
    // A new router boots from the changed flash; Take drops its boot output.
    Make(flash);
    host_.Take();
    // kWs gets code 5. kOther still has to answer a challenge, because the router has a password.
    EXPECT_EQ(refusal(open(kWs)), (Bytes{0, 0, 0, 5}));
    EXPECT_EQ(open(kOther).Command(), cmd::kChallenge);
}

TEST_F(SimRouter, PasswordAndExclusiveLock) {
    LogIn();
    // Payload layout: the key big-endian, a flag byte (0xFF for exclusive), then the new and
    // current passwords, each scrambled with the key into ten bytes at 3 and 13. The result code
    // comes back big-endian at payload byte 2.
    auto setPassword = [&](std::string_view fresh, std::string_view current, bool exclusive) {
        Bytes p(23);
        const std::uint16_t key = 4711;
        SetBe16(p.data(), key);
        p[2] = exclusive ? 0xFF : 0;
        const auto a = ScramblePassword(fresh, key);
        const auto b = ScramblePassword(current, key);
        std::copy(a.begin(), a.end(), p.begin() + 3);
        std::copy(b.begin(), b.end(), p.begin() + 13);
        const Sent r = Reply(cmd::kSetPassword, p);
        EXPECT_EQ(r.Command(), cmd::kSetPasswordResult);
        return Be16(r.Payload().data() + 2);
    };
    // The demo router's password is empty, so "wrong" does not match: code 3, and nothing changes.
    EXPECT_EQ(setPassword("neu", "wrong", true), 3);
    EXPECT_EQ(router_->Flash().password, "");
    EXPECT_EQ(setPassword("neu", "", true), 0);
    EXPECT_EQ(router_->Flash().password, "neu");
    // The exclusive lock goes to the workstation that made the request.
    EXPECT_EQ(router_->Flash().exclusive, kWs);
    // A ten-character password still fits the field; clearing the flag resets exclusive to 0.
    EXPECT_EQ(setPassword("0123456789", "neu", false), 0);
    EXPECT_EQ(router_->Flash().password, "0123456789");
    EXPECT_EQ(router_->Flash().exclusive, 0u);
}

TEST_F(SimRouter, NewAddressAndTablesTakeEffectAtLogOut) {
    LogIn();
    // Settings payload: address and netmask big-endian, the phone number as text in 20 bytes from
    // offset 8, then byte 28.
    Bytes settings(29, 0);
    SetBe32(settings.data(), 0x7F000009u);
    SetBe32(settings.data() + 4, 0xFFFFFF00u);
    SetText(settings.data() + 8, 20, "0401111");
    settings[28] = 0;
    EXPECT_EQ(Reply(cmd::kWriteSettings, settings).Payload(), (Bytes{0, 0, 0, 0}));
    // Deletes route 0, so the active routes differ from the flash until log-out.
    Reply(cmd::kWriteEntry, {kRouteTableId, 0, 0});
    // Until log-out, the router stays at its old address and asks for no move.
    EXPECT_EQ(router_->BoundAddress(), kRouterAt);
    EXPECT_NE(router_->ActiveRoutes(), router_->Flash().routes);
    EXPECT_TRUE(host_.moves.empty());
    LogOut();
    EXPECT_EQ(router_->ActiveRoutes(), router_->Flash().routes);
    // Exactly one move, to the new address, made at log-out.
    EXPECT_EQ(host_.moves, (std::vector<Address>{0x7F000009u}));
    EXPECT_EQ(router_->BoundAddress(), 0x7F000009u);
    EXPECT_EQ(router_->Flash().phone, "0401111");

    // An address that cannot be served: the router stays where it is.
    host_.refuse.insert(0x7F00000Au);
    // The host refuses this address, so Move returns false at log-out.
    LogIn();
    SetBe32(settings.data(), 0x7F00000Au);
    Reply(cmd::kWriteSettings, settings);
    LogOut();
    EXPECT_EQ(router_->BoundAddress(), 0x7F000009u);
    EXPECT_EQ(router_->Flash().address, 0x7F000009u);  // not tried again at the next start
}

TEST_F(SimRouter, AnAddressNoRouterCouldTakeIsRefusedAndNotKept) {
    struct Case {
        Address address, netmask;
        std::uint16_t result;
    };
    const Case cases[] = {
        {0xEF010203u, 0xFFFFFF00u, 7},                                 // 239.1.2.3, multicast
        {0xE0000001u, 0xFF000000u, 7},                                 // 224.0.0.1
        {0xFFFFFFFFu, 0xFFFFFF00u, 7},                                 // the broadcast address
        {0xF0000001u, 0xFF000000u, 7},                                 // 240.0.0.1, reserved
        {0x00000000u, 0xFFFFFF00u, 7}, {0x00000005u, 0xFF000000u, 7},  // "this network"
        {0x7F000100u, 0xFFFFFF00u, 7},                                 // the network's own address
        {0x7F0001FFu, 0xFFFFFF00u, 7},                                 // its broadcast address
        {0x7F0001FFu, 0xFFFFFFFEu, 0},                                 // a /31 has neither
        {0x7F000109u, 0xFFFFFF00u, 0},
    };
    LogIn();
    for (const Case& c : cases) {
        // Accepted cases change the flash address, so each refused case is compared with the
        // address the case before it left.
        const Address before = router_->Flash().address;
        Bytes settings(29, 0);
        SetBe32(settings.data(), c.address);
        SetBe32(settings.data() + 4, c.netmask);
        // The result code comes back big-endian at payload byte 2; Dotted names the address when a
        // check fails.
        EXPECT_EQ(Be16(Reply(cmd::kWriteSettings, settings).Payload().data() + 2), c.result) << Dotted(c.address);
        EXPECT_EQ(router_->Flash().address, c.result == 0 ? c.address : before) << Dotted(c.address);
    }
}

TEST_F(SimRouter, ACallWithStatusReportsAndAccounting) {
    LogIn();
    // Status reports are on; Take drops the exchange's own output.
    Exchange(cmd::kStatusOn);
    host_.Take();
    std::vector<Sent> sent = Exchange(cmd::kConnect, {1, 0, 2});  // the third target
    sent.erase(sent.begin());                                     // the acknowledgement
    std::vector<int> states;
    // The loop covers four seconds, longer than the 600 and 1200 ms set in SetUp. A state is kept
    // only when it differs from the last one, so 1, 2, 3 means three phases in that order with no
    // step back.
    for (int t = 0; t <= 4000; t += 100) {
        for (const Sent& s : sent) {
            ASSERT_EQ(s.Command(), cmd::kStatusReport);
            EXPECT_EQ(s.Sequence(), 0);  // unnumbered
            ASSERT_EQ(s.Payload().size(), 86u);
            const int state = s.Payload()[0];
            if (states.empty() || states.back() != state) states.push_back(state);
        }
        host_.Advance(100);
        sent = host_.Take();
    }
    EXPECT_EQ(states, (std::vector<int>{1, 2, 3}));
    const ChannelState& ch = router_->Channel(0);
    // Partner and phone number of the third demo target.
    EXPECT_EQ(ch.partner, 0xC2190281u);
    EXPECT_EQ(ch.phone, "0191011");
    EXPECT_GE(ch.duration, 2u);
    // Disconnects channel 0; two seconds later the channel is idle.
    Exchange(cmd::kDisconnect, {0});
    host_.Advance(2000);
    EXPECT_EQ(router_->Channel(0).state, 0);
    Exchange(cmd::kStatusOff);
    host_.Advance(2000);
    host_.Take();

    // A read whose first byte is 0xFF echoes position 2 at payload byte 2, with big-endian
    // counters at 4, 8 and 16.
    const Sent read = Reply(cmd::kReadAccounting, {0xFF, 0, 2});
    ASSERT_EQ(read.Payload().size(), 32u);
    EXPECT_EQ(Be16(read.Payload().data() + 2), 2);
    EXPECT_GE(Be32(read.Payload().data() + 4), 1u);   // charge units
    EXPECT_EQ(Be32(read.Payload().data() + 8), 1u);   // outgoing calls
    EXPECT_GT(Be32(read.Payload().data() + 16), 0u);  // outgoing packets
    Bytes zeroed(32, 0);
    zeroed[3] = 2;  // the position asked for
    // The next read shows every counter at zero, so the 0xFF read cleared them. A read with first
    // byte 0 returns the counters without clearing them, as
    // CountersStayWithTheirTargetAcrossActivation shows.
    EXPECT_EQ(Reply(cmd::kReadAccounting, {0x00, 0, 2}).Payload(), zeroed);
}

TEST_F(SimRouter, LoaderTakesAGoodImageAndKeepsTheOldFlashOnABadOne) {
    LogIn();
    // ResetToLoader is unnumbered; the router spends 2000 ms resetting before the loader runs.
    From(kWs, Request(cmd::kResetToLoader, 0));
    host_.Advance(1999);
    EXPECT_EQ(router_->CurrentMode(), Router::Mode::Resetting);
    host_.Advance(1);
    EXPECT_EQ(router_->CurrentMode(), Router::Mode::Loader);
    host_.Take();
    // Scans are still answered in loader mode, with the address field at payload bytes 8..11 set
    // to zero.
    router_->OnDatagram(kWs, Request(cmd::kScan, 0), true);
    std::vector<Sent> out = host_.Take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Payload(), (Bytes{0, 0, 0x00, 0x80, 0x12, 0x4E, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));

    const Address loaderAddress = 0x7F000040u;
    Bytes start = LoaderStart(loaderAddress);
    // With one bit of the hardware address changed, the LoaderStart is for another router and is
    // ignored without a reply.
    start[5] ^= 1;  // somebody else's loader
    router_->OnDatagram(kWs, Request(cmd::kLoaderStart, 0, start), true);
    EXPECT_TRUE(host_.Take().empty());
    start[5] ^= 1;

    auto load = [&](const Bytes& image) { Load(start, image); };
    Bytes image;
    std::string error;
    ASSERT_TRUE(MakeFirmwareImage(FirmwareRecipe{"5.01", true, kImageMinSize}, image, error));
    // An image without configuration is refused: the router stays in the loader, the flash is
    // untouched and nothing is stored.
    load(image);  // no configuration in it
    EXPECT_EQ(router_->CurrentMode(), Router::Mode::Loader);
    EXPECT_EQ(router_->Flash(), DemoRouters()[0]);
    EXPECT_EQ(host_.stores, 0);

    // A multicast address is refused here, just as WriteSettings refuses it.
    load(ImageWithSettings("239.1.2.3"));  // an address no router can serve at
    EXPECT_EQ(router_->CurrentMode(), Router::Mode::Loader);
    EXPECT_EQ(router_->Flash(), DemoRouters()[0]);

    load(ImageWithSettings());
    EXPECT_EQ(router_->CurrentMode(), Router::Mode::Restarting);
    EXPECT_EQ(router_->Flash().firmware, "5.01");
    EXPECT_EQ(router_->Flash().dChannel, 0);
    // The whole configuration comes from the image, so targets that are not in it are gone.
    EXPECT_TRUE(router_->Flash().targets.empty());
    EXPECT_EQ(host_.stores, 1);
    host_.Take();
    // After the restart time, the router sends one unasked ScanReply to the workstation that
    // loaded it, carrying the new address.
    host_.Advance(host_.timing.restart);
    out = host_.Take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Command(), cmd::kScanReply);  // unasked
    EXPECT_EQ(out[0].to, kWs);
    EXPECT_EQ(out[0].Sequence(), 0);
    EXPECT_EQ(Be32(out[0].Payload().data() + 8), loaderAddress);
    EXPECT_EQ(router_->CurrentMode(), Router::Mode::Running);
    EXPECT_EQ(router_->BoundAddress(), loaderAddress);
}

TEST_F(SimRouter, WithoutFirmwareEndTheShortLastBlockFinishesTheImage) {
    // Enters the loader directly, with no log-in and no reset wait.
    router_->EnterLoader();
    host_.Take();
    const Bytes last = Load(LoaderStart(kRouterAt), ImageWithSettings(), false);
    host_.Advance(3000);
    // Its acknowledgement was lost: acknowledged again, but not a new last block.
    From(kWs, last);
    // The one datagram is the acknowledgement.
    EXPECT_EQ(host_.Take().size(), 1u);
    // loaderSettle counts from the original last block, not from its repeat: one millisecond short
    // of it, the router is still in the loader.
    host_.Advance(host_.timing.loaderSettle - 3000 - 1);
    EXPECT_EQ(router_->CurrentMode(), Router::Mode::Loader);
    host_.Advance(1);
    EXPECT_EQ(router_->CurrentMode(), Router::Mode::Restarting);
    EXPECT_EQ(router_->Flash().firmware, "5.01");
}

TEST_F(SimRouter, ScanAndOverviewAnswerAnyoneUnnumbered) {
    LogIn();
    Exchange(cmd::kConnect, {1, 0, 2});  // the third target
    host_.Advance(2000);
    // State 3 is the last state the status reports went through for a call.
    ASSERT_EQ(router_->Channel(0).state, 3);
    host_.Take();
    // kOther never logged in, yet scans and overview queries are answered to it, unnumbered.
    router_->OnDatagram(kOther, Request(cmd::kScan, 0), true);
    router_->OnDatagram(kOther, Request(cmd::kOverviewScan, 0), true);
    const std::vector<Sent> out = host_.Take();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].to, kOther);
    // Scan reply: command bytes 0x30, 0x31, sequence 0, and the bound address 0x7F000002 at
    // payload byte 8.
    EXPECT_EQ(out[0].bytes,
              (Bytes{0x30, 0x31, 0, 0, 0, 0, 0x00, 0x80, 0x12, 0x4E, 0x00, 0x01, 0x7F, 0, 0, 0x02, 0, 0, 0, 0}));
    // A 64-byte overview payload: the channel's state, partner and phone number from byte 2, and
    // the line and firmware fields from byte 52.
    Bytes overview(4 + 64, 0);
    overview[0] = 0x30;
    overview[1] = 0x32;
    overview[4 + 2] = 3;  // channel 1: connected, partner, phone number
    const Bytes partner = {0xC2, 0x19, 0x02, 0x81};
    std::copy(partner.begin(), partner.end(), overview.begin() + 4 + 3);
    const std::string phone = "0191011";
    std::copy(phone.begin(), phone.end(), overview.begin() + 4 + 7);
    overview[4 + 52] = 1;  // DSS1, dial-up, firmware
    const std::string firmware = "4.12";
    std::copy(firmware.begin(), firmware.end(), overview.begin() + 4 + 54);
    EXPECT_EQ(out[1].to, kOther);
    EXPECT_EQ(out[1].bytes, overview);
}

TEST_F(SimRouter, ARouterSilentOnOverviewQueriesStillAnswersScans) {
    // Only overview queries go unanswered; scans keep working.
    router_->SetAnswersOverview(false);
    router_->OnDatagram(kOther, Request(cmd::kOverviewScan, 0), true);
    router_->OnDatagram(kOther, Request(cmd::kScan, 0), true);
    const std::vector<Sent> out = host_.Take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Command(), cmd::kScanReply);
}

TEST_F(SimRouter, IncomingCallsAreCountedUnchargedAndEndByThemselves) {
    // Incoming calls start at times drawn from the fixed random sequence.
    host_.faults.incomingCalls = true;
    int waited = 0;
    // Waits up to 600 virtual seconds for a call to begin.
    while (router_->Channel(0).state == 0 && waited < 600) {
        host_.Advance(1000);
        ++waited;
    }
    ASSERT_NE(router_->Channel(0).state, 0);
    ASSERT_TRUE(router_->Channel(0).incoming);
    // slot is the target the call belongs to; its counters are kept under that slot.
    const auto slot = static_cast<std::size_t>(router_->Channel(0).slot);
    EXPECT_EQ(router_->Channel(0).partner, DemoRouters()[0].targets[slot]->partner);
    host_.Advance(2000);
    EXPECT_EQ(router_->Channel(0).state, 3);
    EXPECT_EQ(router_->Accounting(slot)[2], 1u);  // incoming calls
    host_.faults.incomingCalls = false;
    // With the fault off no new call starts, and 45 seconds let the current call end by itself.
    host_.Advance(45000);
    EXPECT_EQ(router_->Channel(0).state, 0);
    const Router::Counters& counters = router_->Accounting(slot);
    EXPECT_EQ(counters[0], 0u);  // the caller pays
    EXPECT_EQ(counters[1], 0u);
    EXPECT_GT(counters[4], 0u);
    EXPECT_TRUE(host_.sent.empty());  // nobody asked for status reports
}

TEST_F(SimRouter, CountersStayWithTheirTargetAcrossActivation) {
    LogIn();
    // Places calls on channels 0 and 1 for targets 0 and 1, one outgoing call each.
    Exchange(cmd::kConnect, {1, 0, 0});
    Exchange(cmd::kConnect, {1, 0, 1});
    host_.Advance(2000);
    Exchange(cmd::kDisconnect, {0});
    Exchange(cmd::kDisconnect, {1});
    host_.Advance(2000);
    // Slot 0 keeps partner and phone number, slot 1 gets another target.
    Target same = *DemoRouters()[0].targets[0];
    same.timeout = 999;
    Target other = same;
    other.partner = 0x0A0B0C0Du;
    // Target 0 is rewritten with only its timeout changed, and target 1 gets a new partner. The
    // write result comes back big-endian at payload byte 5.
    for (const auto& [index, target] : {std::pair{0, same}, std::pair{1, other}}) {
        Bytes entry(3 + kTargetEntrySize, 0);
        entry[0] = kTargetTableId;
        entry[2] = static_cast<std::uint8_t>(index);
        EncodeTarget(target, entry.data() + 3);
        EXPECT_EQ(Be16(Reply(cmd::kWriteEntry, entry).Payload().data() + 5), kResultOk);
    }
    // Counters move only when the new tables take effect at log-out.
    EXPECT_EQ(router_->Accounting(1)[1], 1u);  // not before the log-out
    LogOut();
    LogIn();
    auto outgoingCalls = [&](std::uint8_t position) {
        return Be32(Reply(cmd::kReadAccounting, {0, 0, position}).Payload().data() + 8);
    };
    // Same partner and phone number, so slot 0 keeps its count; slot 1's new target starts from
    // zero.
    EXPECT_EQ(outgoingCalls(0), 1u);
    EXPECT_EQ(outgoingCalls(1), 0u);
}

TEST_F(SimRouter, WithoutAcknowledgementsNothingIsExecuted) {
    // The router sends no acknowledgement and executes nothing: no reply, and no holder.
    host_.faults.noAck = true;
    From(kWs, Request(cmd::kOpenRequest, 1));
    EXPECT_TRUE(host_.Take().empty());
    EXPECT_EQ(router_->Holder(), 0u);
    // Scans still work.
    router_->OnDatagram(kWs, Request(cmd::kScan, 0), true);
    EXPECT_EQ(host_.Take().size(), 1u);
}

}  // namespace
}  // namespace kaldex::sim
