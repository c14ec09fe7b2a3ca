/*
 * Tests the transfer of the router's three tables: targets (identifier 0xFF), routes (0xF0) and
 * filters (0x0F), plus settings and password changes. A read sends one ReadEntry per index, and
 * each EntryData reply is decoded into a list delivered through one callback. A write compares
 * each working list with its snapshot and sends one WriteEntry per difference; a three-byte
 * payload (table and index) deletes a slot. WriteByIndex stands in for a router whose tables may
 * have empty slots, and checks that after a write the router holds exactly the working lists and
 * each record's slot says where.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "config/protocol_tables.h"
#include "config/router_configuration.h"
#include "config/text.h"
#include "protocol/entry_codec.h"
#include "support/fake_names.h"
#include "support/protocol_harness.h"
#include "transport/address.h"
#include "transport/memory.h"

namespace kaldex {
namespace {

using test::Be16;
using test::Be32;
using test::Bytes;
using test::Cat;
using test::Text;

// Texts with embedded NULs, as the router codes target passwords.
std::string Raw(const char* s, std::size_t n) { return std::string(s, n); }

class Transfer : public test::ProtocolHarness {
protected:
    // Resets the protocol tables after every test, so each test starts from the same tables.
    void TearDown() override { ResetProtocolTables(); }

    // Logs in with the counts the router reports, then starts a read with the same counts; finals
    // counts deliveries, so a second delivery or a missing one shows.
    void StartRead(std::uint16_t t, std::uint16_t r, std::uint16_t f) {
        LogIn(t, r, f);
        protocol.Transfer().ReadConfiguration(t, r, f, [this](TargetList tl, RouteList rl, FilterList fl) {
            ++finals;
            targets.emplace(std::move(tl));
            routes.emplace(std::move(rl));
            filters.emplace(std::move(fl));
        });
        Pump();
    }
    // Builds an EntryData reply: two zero bytes, the table identifier, the index most significant
    // first, then the entry bytes.
    void Entry(std::uint8_t table, std::uint16_t index, const Bytes& entry) {
        Reply(Command::EntryData, Cat({Be16(0), Bytes{table}, Be16(index), entry}));
    }
    Bytes LastPayload() { return LastRequest().Payload(); }
    // Returns the payload of the latest Close request, or an empty Bytes when none was sent.
    Bytes ClosePayload() {
        auto closes = RequestsOf(Command::Close);
        return closes.empty() ? Bytes{} : closes.back().Payload();
    }

    // Answers every WriteEntry with success until no new one comes; returns their payloads.
    std::vector<Bytes> AnswerWrites() {
        Pump();
        std::vector<Bytes> seen;
        for (int guard = 0; guard < 100; ++guard) {
            auto writes = RequestsOf(Command::WriteEntry);
            if (writes.size() == seen.size()) break;
            const Bytes p = writes.back().Payload();
            seen.push_back(p);
            // The result echoes the table identifier from byte 0 of the write, with index 0 and
            // result 0; the guard of 100 ends the loop if writes never stop coming.
            Reply(Command::WriteEntryResult, Cat({Be16(0), Bytes{p.at(0)}, Be16(0), Be16(0)}));
        }
        return seen;
    }

    test::FakeNameService names{{{0xC0A80107u, "host7"}, {0x0A0000FEu, "gw"}, {0xC0A80207u, "other7"}}};
    test::ScopedNameResolution resolve{names};
    // The names in the lists written were typed into fields.
    const bool typed = (names.CheckTypedNames(), true);
    int finals = 0;
    std::optional<TargetList> targets;
    std::optional<RouteList> routes;
    std::optional<FilterList> filters;
    // Holds the count passed to the WriteConfiguration callback; empty means the callback was
    // never called.
    std::optional<int> written;
};

// --- fixtures -----------------------------------------------------------------

RouteEntry* NewRoute(const char* mask, const char* match, const char* gateway) {
    auto* r = AllocateRecord<RouteEntry>();
    CopyText(r->netmask, mask);
    CopyText(r->match, match);
    CopyText(r->gateway, gateway);
    return r;
}

// Each record's slot is its 0-based position, as a read of a table without gaps sets it.
RouteList Routes(std::initializer_list<std::array<const char*, 3>> rows) {
    RouteList list = MakeRouteList();
    for (const auto& row : rows) {
        RouteEntry* r = NewRoute(row[0], row[1], row[2]);
        r->slot = static_cast<std::uint16_t>(list.Count());
        list.Append(r);
    }
    return list;
}

// A target as a router sends it: 192.168.1.5, "0123456s", x75 with the
// built-in block, layer 3 "null" (its 13 bytes are junk: they are not read).
Bytes TargetEntry(const std::string& sender, const std::string& receiver) {
    // Timeout 0x0046 is 70; the flag bytes 1, 0, 1 are manual only, bundling and compression. The
    // whole entry is 4 + 20 + 1 + 6 + 1 + 13 + 2 + 3 + 40 + 40 = 130 bytes.
    return Cat({Be32(0xC0A80105u),
                Text("0123456s", 20),
                {0x01},
                {0x05, 0xDC, 0x03, 0x01, 0x08, 0x07},
                {0x04},
                Bytes(12, 0x11),
                {0x22},
                {0x00, 0x46},
                {0x01, 0x00, 0x01},
                Text(sender, 40),
                Text(receiver, 40)});
}

// --- reading ------------------------------------------------------------------

TEST_F(Transfer, AllCountsZeroDeliversWithoutRequests) {
    // With every count zero, the callback runs at once and no request goes out; the filter list
    // still gets the default accept rule, at slot 0.
    StartRead(0, 0, 0);
    EXPECT_TRUE(Requests().empty());
    ASSERT_EQ(finals, 1);
    EXPECT_EQ(targets->Count(), 0u);
    EXPECT_EQ(routes->Count(), 0u);
    ASSERT_EQ(filters->Count(), 1u);
    const FilterEntry& only = *filters->ElementAt(1);
    EXPECT_EQ(CompareFilters(only, DefaultAcceptFilter()), 0);
    EXPECT_EQ(only.action, kFilterAccept);
    EXPECT_EQ(only.slot, 0);
    EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
}

TEST_F(Transfer, ReadsAllThreeTablesInOrder) {
    StartRead(2, 3, 2);

    // Targets: index mismatch first, then the asked ones.
    EXPECT_EQ(LastPayload(), (Bytes{0xFF, 0x00, 0x00}));
    EXPECT_EQ(protocol.State(), ProtocolState::Transfer);
    // Index 1 arrives while index 0 was asked for, so the entry is not taken.
    Entry(0xFF, 1, TargetEntry("x", ""));
    EXPECT_EQ(LastPayload(), (Bytes{0xFF, 0x00, 0x00})) << "same index asked again";
    // The sender password holds a NUL, and the receiver password has none.
    Entry(0xFF, 0, TargetEntry(Raw("user\0pass", 9), "secret"));
    EXPECT_EQ(LastPayload(), (Bytes{0xFF, 0x00, 0x01}));
    // An x75 block that no definition has; layer 3 ppp.
    Entry(0xFF, 1,
          Cat({Be32(0x0A000009u),
               Text("1", 20),
               {0x01},
               {0x08, 0x00, 0x03, 0x01, 0x80, 0x40},
               {0xFF},
               Bytes(13, 0),
               {0x00, 0x00},
               {0, 0, 0},
               Text("", 40),
               Text("", 40)}));

    // Routes: host route with names, a network route stays dotted, one empty slot.
    EXPECT_EQ(LastPayload(), (Bytes{0xF0, 0x00, 0x00}));
    // Under a host mask the match and the gateway are turned into names; under the /24 mask below,
    // only the gateway is.
    Entry(0xF0, 0, Cat({Be32(0xFFFFFFFFu), Be32(0xC0A80107u), Be32(0x0A0000FEu)}));
    EXPECT_EQ(LastPayload(), (Bytes{0xF0, 0x00, 0x01}));
    // A reply too short for an entry marks an empty slot: nothing is added, and the next index is
    // asked for.
    Reply(Command::EntryData, Bytes{0x00, 0x00, 0xF0, 0x00, 0x01, 0x00});  // 6 bytes: empty
    EXPECT_EQ(LastPayload(), (Bytes{0xF0, 0x00, 0x02}));
    Entry(0xF0, 2, Cat({Be32(0xFFFFFF00u), Be32(0xC0A80207u), Be32(0x0A0000FEu)}));

    // Filters: one rule that is not a default; bytes 18..19 are not read.
    EXPECT_EQ(LastPayload(), (Bytes{0x0F, 0x00, 0x00}));
    Entry(0x0F, 0,
          Cat({Be32(0xFFFFFFFFu),
               Be32(0xC0A80107u),
               Be32(0xFFFF0000u),
               Be32(0xC0A80207u),
               {0x06},
               {0x01},
               {0xAB, 0xCD},
               Be16(80)}));
    EXPECT_EQ(LastPayload(), (Bytes{0x0F, 0x00, 0x01}));
    EXPECT_EQ(finals, 0);
    // After the last filter the read appends the default accept rule, with slot 1, the index of
    // this empty slot (checked at the end).
    Reply(Command::EntryData, Bytes{0x00, 0x00, 0x0F, 0x00, 0x01});  // 5 bytes: empty as well

    ASSERT_EQ(finals, 1);
    EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
    EXPECT_TRUE(errors.empty());
    // Eight reads: three for targets (index 0 twice), three for routes and two for filters.
    EXPECT_EQ(RequestsOf(Command::ReadEntry).size(), 8u);

    ASSERT_EQ(targets->Count(), 2u);
    const ConnectionTarget& t0 = *targets->ElementAt(1);
    EXPECT_EQ(TextOf(t0.hostName), "192.168.1.5");
    EXPECT_EQ(TextOf(t0.phoneNumber), "0123456s");
    EXPECT_EQ(t0.layer2Type, 1);
    // The block 1500/3/1/8/7 matches definition 0, so the target points at it. The thirteen junk
    // bytes are not kept: the parameters are zeros with 8 at byte 12.
    EXPECT_EQ(t0.layer2, Layer2Definitions().At(0));
    EXPECT_EQ(t0.layer2Params, (Layer2Params{1500, 3, 1, 8, 7}));
    EXPECT_EQ(t0.layer3Type, 4);
    EXPECT_EQ(t0.layer3, Layer3Definitions().At(0));
    const std::uint8_t firstBlock[kLayer3ParamsSize] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0};
    EXPECT_EQ(std::memcmp(t0.layer3Params, firstBlock, kLayer3ParamsSize), 0);
    EXPECT_EQ(t0.timeout, 70);
    EXPECT_EQ(t0.manualOnly, 1);
    EXPECT_EQ(t0.bundling, 0);
    EXPECT_EQ(t0.compression, 1);
    EXPECT_EQ(TextOf(t0.senderPassword), "user/pass");
    EXPECT_EQ(TextOf(t0.receiverPassword), "secret/");
    EXPECT_EQ(t0.slot, 0);

    const ConnectionTarget& t1 = *targets->ElementAt(2);
    EXPECT_EQ(TextOf(t1.hostName), "10.0.0.9");
    // The block 2048/3/1/128/64 matches no definition: layer2 stays null and the raw values are
    // kept; the layer-3 type byte 0xFF maps to the ppp definition.
    EXPECT_EQ(t1.layer2, nullptr);
    EXPECT_EQ(t1.layer2Params, (Layer2Params{2048, 3, 1, 128, 64}));
    EXPECT_EQ(t1.layer3, Layer3Definitions().At(kPppProtocolIndex));
    EXPECT_EQ(t1.slot, 1);

    ASSERT_EQ(routes->Count(), 2u);
    const RouteEntry& r0 = *routes->ElementAt(1);
    EXPECT_EQ(TextOf(r0.netmask), "255.255.255.255");
    EXPECT_EQ(TextOf(r0.match), "host7");
    EXPECT_EQ(TextOf(r0.gateway), "gw");
    const RouteEntry& r1 = *routes->ElementAt(2);
    EXPECT_EQ(TextOf(r1.netmask), "255.255.255.0");
    EXPECT_EQ(TextOf(r1.match), "192.168.2.7");
    EXPECT_EQ(TextOf(r1.gateway), "gw");
    EXPECT_EQ(r1.slot, 2);

    ASSERT_EQ(filters->Count(), 2u);
    const FilterEntry& f0 = *filters->ElementAt(1);
    EXPECT_EQ(TextOf(f0.sendMask), "255.255.255.255");
    EXPECT_EQ(TextOf(f0.sendMatch), "host7");
    EXPECT_EQ(TextOf(f0.receiveMask), "255.255.0.0");
    EXPECT_EQ(TextOf(f0.receiveMatch), "192.168.2.7");
    EXPECT_EQ(f0.protocol, 6);
    EXPECT_EQ(f0.action, kFilterAccept);
    EXPECT_EQ(f0.port, 80);
    const FilterEntry& f1 = *filters->ElementAt(2);
    EXPECT_EQ(CompareFilters(f1, DefaultAcceptFilter()), 0);
    EXPECT_EQ(f1.slot, 1);
}

// The sender password is the text before the first NUL, then a slash, then the text up to the next
// NUL. A slash is appended when there is no NUL and room is left: 39 characters get one, and 40 do
// not. An empty field stays empty, and text after a second NUL is dropped.
TEST(TargetPasswordCoding, ReadCases) {
    struct Case {
        std::string wire;
        const char* text;
    } cases[] = {
        {Raw("user\0pass", 9), "user/pass"},
        {"secret", "secret/"},  // no slash: one is appended
        {"", ""},
        {Raw("\0pass", 5), "/pass"},
        {Raw("a\0b\0c", 5), "a/b"},
        {std::string(40, 'x'), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},  // no NUL: all 40
        {std::string(39, 'y'), "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy/"},
    };
    for (const Case& c : cases) {
        // Fifty zero bytes place the sender field at offset 50, the same offset the target layout
        // puts it at.
        const Bytes entry = Cat({Bytes(50, 0), Text(c.wire, 40), Text("", 40)});
        ConnectionTarget t{};
        DecodeTarget(PayloadReader(entry.data(), entry.size()), 0, t);
        EXPECT_EQ(TextOf(t.senderPassword), c.text) << c.text;
        EXPECT_EQ(TextOf(t.receiverPassword), "");
    }
}

// A route entry arriving during a target read ends the login with code 7, even with one target
// already read; the partial lists are never delivered.
TEST_F(Transfer, EntryForAnotherTableEndsLoginWithSeven) {
    StartRead(2, 0, 0);
    Entry(0xFF, 0, TargetEntry("", ""));  // one record already in the partial list
    Entry(0xF0, 1, Cat({Be32(0), Be32(0), Be32(0)}));
    EXPECT_EQ(errors, std::vector<int>{7});
    EXPECT_EQ(ClosePayload(), (Bytes{0x00, 0x07}));
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    EXPECT_EQ(finals, 0);
}

TEST_F(Transfer, ReplyTimeoutEndsLoginWith8888) {
    StartRead(1, 0, 0);
    ASSERT_EQ(RequestsOf(Command::ReadEntry).size(), 1u);  // acknowledged, never answered
    // One tick short of the limit the read is still running; the second tick passes it and ends
    // the login with 8888.
    Tick(Dispatcher::kReplyTimeoutTicks - 1);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(protocol.State(), ProtocolState::Transfer);
    Tick(2);
    EXPECT_EQ(errors, std::vector<int>{8888});
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    EXPECT_EQ(finals, 0);
}

// --- writing ------------------------------------------------------------------

TEST_F(Transfer, EqualListsSendNothing) {
    LogIn();
    RouteList snapshot = Routes({{"0.0.0.0", "0.0.0.0", "gw"}, {"255.255.255.0", "10.1.0.0", "gw"}});
    RouteList working = snapshot.Clone();
    FilterList fs = MakeFilterList();
    EnsureDefaultFilter(fs);
    FilterList fw = fs.Clone();
    TargetList ts = MakeTargetList();
    TargetList tw = MakeTargetList();
    // The callback gets 0 at once, without any request; the target lists are both empty, and the
    // other pairs are equal clones.
    protocol.Transfer().WriteConfiguration(&tw, &ts, &working, &snapshot, &fw, &fs, [this](int n) { written = n; });
    Pump();
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(written, 0);
    EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
}

TEST_F(Transfer, RouteDifferences) {
    const std::array<const char*, 3> a{"0.0.0.0", "0.0.0.0", "gw"};
    const std::array<const char*, 3> b{"255.255.255.0", "10.1.0.0", "gw"};
    const std::array<const char*, 3> c{"255.255.0.0", "172.16.0.0", "10.0.0.9"};
    const std::array<const char*, 3> hostRoute{"255.255.255.255", "host7", "gw"};
    const std::array<const char*, 3> netByName{"255.255.255.0", "host7", "10.0.0.9"};
    struct Case {
        const char* name;
        std::vector<std::array<const char*, 3>> working;
        std::vector<Bytes> expected;
    } cases[] = {
        {"one shorter", {a, b}, {{0xF0, 0x00, 0x02}}},
        {"second changed, host route by name",
         {a, hostRoute, c},
         {{0xF0, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xC0, 0xA8, 0x01, 0x07, 0x0A, 0x00, 0x00, 0xFE}}},
        {"second changed, names only under a host mask",
         {a, netByName, c},
         {{0xF0, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x09}}},
        {"added",
         {a, b, c, hostRoute},
         {{0xF0, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xC0, 0xA8, 0x01, 0x07, 0x0A, 0x00, 0x00, 0xFE}}},
        {"first removed: rewrite and delete",
         {b, c},
         {{0xF0, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x0A, 0x01, 0x00, 0x00, 0x0A, 0x00, 0x00, 0xFE},
          {0xF0, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0xAC, 0x10, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x09},
          {0xF0, 0x00, 0x02}}},
    };
    LogIn();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        router.inbox.clear();
        written.reset();
        RouteList snapshot = Routes({a, b, c});
        RouteList working = MakeRouteList();
        // The written records carry slot 0; the write must number them by position, which the loop
        // below checks.
        for (const auto& row : k.working) working.Append(NewRoute(row[0], row[1], row[2]));  // slots 0
        protocol.Transfer().WriteConfiguration(nullptr, nullptr, &working, &snapshot, nullptr, nullptr,
                                               [this](int n) { written = n; });
        EXPECT_EQ(AnswerWrites(), k.expected);
        EXPECT_EQ(written, static_cast<int>(k.expected.size()));
        EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
        std::uint16_t position = 0;
        for (const RouteEntry* r : working) EXPECT_EQ(r->slot, position++) << "numbered for the next write";
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(Transfer, DeletionUsesTheSnapshotSlot) {
    LogIn();
    RouteList snapshot = Routes({{"0.0.0.0", "0.0.0.0", "gw"}, {"255.255.255.0", "10.1.0.0", "gw"}});
    // The deletion must use the snapshot record's slot 5, not its position 1.
    snapshot.ElementAt(2)->slot = 5;
    RouteList working = Routes({{"0.0.0.0", "0.0.0.0", "gw"}});
    protocol.Transfer().WriteConfiguration(nullptr, nullptr, &working, &snapshot, nullptr, nullptr,
                                           [this](int n) { written = n; });
    EXPECT_EQ(AnswerWrites(), std::vector<Bytes>{Bytes({0xF0, 0x00, 0x05})});
    EXPECT_EQ(written, 1);
}

TEST_F(Transfer, WritesTargetsAndFiltersAndSumsTheCounts) {
    LogIn();
    ConnectionTarget* t1 = AllocateRecord<ConnectionTarget>();
    CopyText(t1->hostName, "host7");
    CopyText(t1->phoneNumber, "0891234");
    t1->layer2 = Layer2Definitions().At(0);  // x75
    t1->layer2Type = 1;
    t1->layer3 = Layer3Definitions().At(1);  // t70nl
    t1->layer3Type = 1;
    CopyText(t1->senderPassword, "user/pass");
    // 70000 - 65536 = 4464, which is 0x1170, the value sent in the first expected entry.
    t1->timeout = 70000;  // only the low 16 bits travel
    t1->manualOnly = 1;
    t1->bundling = 1;

    // No definitions: the blocks the router reported go back unchanged.
    ConnectionTarget* t2 = AllocateRecord<ConnectionTarget>();
    CopyText(t2->hostName, "10.0.0.9");
    CopyText(t2->phoneNumber, "1");
    t2->layer2Type = 1;
    t2->layer2Params = {2048, 3, 1, 128, 64};
    t2->layer3Type = 1;
    const std::uint16_t words[6] = {0x1234, 0x5678, 0x9ABC, 0xDEF0, 0x0102, 0x0304};
    std::memcpy(t2->layer3Params, words, sizeof words);
    t2->layer3Params[12] = 0x08;
    t2->timeout = 70;
    CopyText(t2->senderPassword, "secret");
    CopyText(t2->receiverPassword, "a/b/c");

    TargetList tw = MakeTargetList();
    tw.Append(t1);
    tw.Append(t2);
    TargetList ts = MakeTargetList();

    RouteList rs = Routes({{"0.0.0.0", "0.0.0.0", "gw"}});  // absent working list: skipped

    FilterEntry* f = AllocateRecord<FilterEntry>();
    CopyText(f->sendMask, "255.255.255.255");
    CopyText(f->sendMatch, "host7");
    CopyText(f->receiveMask, "255.255.0.0");
    CopyText(f->receiveMatch, "10.1.0.0");
    // The filter goes out as masks and matches, then protocol 0x11, action 0x00 for reject, two
    // zero bytes and port 0x0035.
    f->protocol = kIpProtocolUdp;
    f->port = 53;
    f->action = kFilterReject;
    FilterList fw = MakeFilterList();
    fw.Append(f);
    EnsureDefaultFilter(fw);
    FilterList fs = MakeFilterList();
    // Both lists end in the default rule. The new rule at position 0 differs from the snapshot's
    // default, so both positions are written: 2 targets + 2 filters = 4.
    EnsureDefaultFilter(fs);

    protocol.Transfer().WriteConfiguration(&tw, &ts, nullptr, &rs, &fw, &fs, [this](int n) { written = n; });
    const std::vector<Bytes> expected = {
        Cat({{0xFF, 0x00, 0x00},
             {0xC0, 0xA8, 0x01, 0x07},
             Text("0891234", 20),
             {0x01},
             {0x05, 0xDC, 0x03, 0x01, 0x08, 0x07},
             {0x01},
             Bytes(12, 0),
             {0x08},
             {0x11, 0x70},
             {0x01, 0x01, 0x00},
             Text(Raw("user\0pass", 9), 40),
             Text("", 40)}),
        Cat({{0xFF, 0x00, 0x01},
             {0x0A, 0x00, 0x00, 0x09},
             Text("1", 20),
             {0x01},
             {0x08, 0x00, 0x03, 0x01, 0x80, 0x40},
             {0x01},
             {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x02, 0x03, 0x04},
             {0x08},
             {0x00, 0x46},
             {0x00, 0x00, 0x00},
             Text("secret", 40),
             Text(Raw("a\0b\0c", 5), 40)}),
        {0x0F, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xC0, 0xA8, 0x01, 0x07, 0xFF, 0xFF,
         0x00, 0x00, 0x0A, 0x01, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x35},
        Cat({{0x0F, 0x00, 0x01}, Bytes(17, 0), {0x01}, Bytes(4, 0)}),
    };
    const std::vector<Bytes> sent = AnswerWrites();
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], expected[i]) << "request " << i;
    EXPECT_EQ(written, 4);
    EXPECT_TRUE(errors.empty());
}

// Codes 12 and 11 are reported and keep the login; code 5 also closes it, with the code in the
// Close payload. Each stops the write after the first entry, and the callback is never called.
TEST_F(Transfer, WriteResultCodes) {
    struct Case {
        int code;
        bool loginStays;
    } cases[] = {{12, true}, {11, true}, {5, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        errors.clear();
        LogIn();
        RouteList snapshot = Routes({{"0.0.0.0", "0.0.0.0", "gw"}, {"255.255.255.0", "10.1.0.0", "gw"}});
        RouteList working = Routes({{"0.0.0.0", "0.0.0.0", "gw2"}, {"255.255.255.0", "10.2.0.0", "gw"}});
        written.reset();
        protocol.Transfer().WriteConfiguration(nullptr, nullptr, &working, &snapshot, nullptr, nullptr,
                                               [this](int n) { written = n; });
        Pump();
        ASSERT_EQ(RequestsOf(Command::WriteEntry).size(), 1u);
        Reply(Command::WriteEntryResult, Cat({Be16(0), {0xF0}, Be16(0), Be16(std::uint16_t(k.code))}));
        EXPECT_EQ(errors, std::vector<int>{k.code});
        EXPECT_EQ(RequestsOf(Command::WriteEntry).size(), 1u) << "the write stops";
        EXPECT_FALSE(written.has_value());
        if (k.loginStays) {
            EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
            EXPECT_TRUE(RequestsOf(Command::Close).empty());
            // Closes by hand, so the next case can log in again.
            protocol.Login().CloseRouter();
            Pump();
        } else {
            EXPECT_EQ(protocol.State(), ProtocolState::Idle);
            EXPECT_EQ(ClosePayload(), (Bytes{0x00, std::uint8_t(k.code)}));
        }
    }
}

TEST_F(Transfer, WriteResultForAnotherTableEndsLoginWithSeven) {
    LogIn();
    RouteList snapshot = Routes({});
    RouteList working = Routes({{"0.0.0.0", "0.0.0.0", "gw"}});
    protocol.Transfer().WriteConfiguration(nullptr, nullptr, &working, &snapshot, nullptr, nullptr,
                                           [this](int n) { written = n; });
    Pump();
    // The result names the target table while a route was written, which ends the login with code
    // 7.
    Reply(Command::WriteEntryResult, Cat({Be16(0), {0xFF}, Be16(0), Be16(0)}));
    EXPECT_EQ(errors, std::vector<int>{7});
    EXPECT_EQ(ClosePayload(), (Bytes{0x00, 0x07}));
    EXPECT_FALSE(written.has_value());
}

// --- writing over empty slots -------------------------------------------------

// A router table by index; an index that is not there is an empty slot.
using RouterTable = std::map<std::uint16_t, Bytes>;

// Route k: 192.168.k.0/24 through 10.0.0.(k+1).
Bytes RouteRow(std::uint32_t k) {
    return Cat({Be32(0xFFFFFF00u), Be32(0xC0A80000u + (k << 8)), Be32(0x0A000001u + k)});
}
// Filter rule k: from 192.168.k.0/24 to TCP port 1000+k, accepted when k is odd.
Bytes FilterRow(std::uint32_t k) {
    return Cat({Be32(0xFFFFFF00u),
                Be32(0xC0A80000u + (k << 8)),
                Be32(0),
                Be32(0),
                {0x06},
                {std::uint8_t(k % 2)},
                {0x00, 0x00},
                Be16(std::uint16_t(1000 + k))});
}
// All zeros except action byte 1: the same bytes the write sends for the default accept rule.
const Bytes kDefaultRow = Cat({Be32(0), Be32(0), Be32(0), Be32(0), {0x00}, {0x01}, {0x00, 0x00}, Be16(0)});

// Uses the production encoder, so expected router contents come in the same bytes the write sends.
Bytes Encoded(const RouteEntry& r) {
    Bytes b(wire::kRouteEntrySize);
    EncodeRoute(r, b.data());
    return b;
}
Bytes Encoded(const FilterEntry& f) {
    Bytes b(wire::kFilterEntrySize);
    EncodeFilter(f, b.data());
    return b;
}

// A table as index and hex, for readable failures.
std::map<std::uint16_t, std::string> Hex(const RouterTable& table) {
    static const char digits[] = "0123456789abcdef";
    std::map<std::uint16_t, std::string> out;
    for (const auto& [index, entry] : table)
        for (std::uint8_t b : entry) out[index] += {digits[b >> 4], digits[b & 15]};
    return out;
}

// What the router holds when it holds exactly this list.
template <class T>
std::map<std::uint16_t, std::string> TableOf(const RecordList<T>& list) {
    RouterTable table;
    std::uint16_t index = 0;
    // Index is the 0-based position, so a table built this way has no gaps.
    for (const T* record : list) table[index++] = Encoded(*record);
    return Hex(table);
}

// The requests that walking both lists side by side sends, the snapshot's
// slots being its positions: what a table without empty slots has always got.
template <class T>
std::vector<Bytes> SideBySide(std::uint8_t table, const RecordList<T>& working, const RecordList<T>& snapshot) {
    std::vector<Bytes> out;
    // Positions are 1-based, as ElementAt takes them; a write goes to position w - 1.
    std::size_t w = 1, s = 1;
    for (;;) {
        // Worked example: snapshot a, b, c and working b, c. The walk writes b at 0 and c at 1,
        // each time also stepping past one snapshot record, then deletes the slot of c, which is
        // 2. This is the "first removed" case above.
        while (w <= working.Count() && s <= snapshot.Count() &&
               working.Compare(*working.ElementAt(w), *snapshot.ElementAt(s)) == 0) {
            ++w;
            ++s;
        }
        if (w <= working.Count()) {
            // Writing a working record also uses up one snapshot record, if any is left, so a
            // changed record replaces the one at its position.
            out.push_back(Cat({{table}, Be16(std::uint16_t(w - 1)), Encoded(*working.ElementAt(w))}));
            ++w;
            if (s <= snapshot.Count()) ++s;
        } else if (s <= snapshot.Count()) {
            out.push_back(Cat({{table}, Be16(snapshot.ElementAt(s)->slot)}));
            ++s;
        } else {
            return out;
        }
    }
}

// The router's side of reads and writes, with tables that may have empty slots.
class WriteByIndex : public Transfer {
protected:
    // Logs in with the counts such a router reports (highest index + 1) and
    // reads its tables into the configuration.
    void LogInAndRead() {
        // A table with a gap reports its highest index + 1: routes at 0 to 4 and 6 to 8 count as
        // 9.
        auto count = [&](std::uint8_t id) {
            const RouterTable& t = held[id];
            return std::uint16_t(t.empty() ? 0 : t.rbegin()->first + 1);
        };
        LogIn(count(0xFF), count(0xF0), count(0x0F));
        served = 0;
        bool read = false;
        protocol.Transfer().ReadConfiguration(count(0xFF), count(0xF0), count(0x0F),
                                              [&](TargetList t, RouteList r, FilterList f) {
                                                  config.Adopt(std::move(t), std::move(r), std::move(f));
                                                  read = true;
                                              });
        Serve();
        // An ASSERT here only returns from this helper; the test continues.
        ASSERT_TRUE(read);
    }
    // Writes the working lists against the snapshots; afterwards `sent` has
    // the WriteEntry payloads per table.
    void Write() {
        sent.clear();
        written.reset();
        protocol.Transfer().WriteConfiguration(&config.targets, &config.targetSnapshot, &config.routes,
                                               &config.routeSnapshot, &config.filters, &config.filterSnapshot,
                                               [this](int n) { written = n; });
        Serve();
    }
    void LogOut() {
        protocol.Login().CloseRouter();
        Pump();
    }
    // "w5" writes index 5, "d7" deletes index 7.
    std::vector<std::string> Writes(std::uint8_t id) {
        std::vector<std::string> out;
        for (const Bytes& p : sent[id])
            out.push_back((p.size() == 3 ? "d" : "w") + std::to_string((p.at(1) << 8) | p.at(2)));
        return out;
    }
    int SentCount() {
        int n = 0;
        for (const auto& [id, list] : sent) n += static_cast<int>(list.size());
        return n;
    }
    // The router holds exactly the working lists, and the working records say where.
    void ExpectRouterHoldsTheWorkingLists() {
        // No targets are ever held or edited, so the target table must stay empty.
        EXPECT_TRUE(held[0xFF].empty());
        EXPECT_EQ(Hex(held[0xF0]), TableOf(config.routes));
        EXPECT_EQ(Hex(held[0x0F]), TableOf(config.filters));
        std::uint16_t index = 0;
        // After a write, each working record's slot must equal its position in the list.
        for (const RouteEntry* r : config.routes) EXPECT_EQ(r->slot, index++);
        index = 0;
        for (const FilterEntry* f : config.filters) EXPECT_EQ(f->slot, index++);
    }

    std::map<std::uint8_t, RouterTable> held;  // by table identifier
    std::map<std::uint8_t, std::vector<Bytes>> sent;
    RouterConfiguration config;

private:
    // Answers each request from the tables until no new one comes.
    void Serve() {
        Pump();
        for (int guard = 0; guard < 1000; ++guard) {
            const std::vector<test::Datagram> requests = Requests();
            // Each request is answered once, in order; served counts those already answered.
            if (served == requests.size()) return;
            const test::Datagram d = requests[served++];
            const Bytes p = d.Payload();
            ASSERT_GE(p.size(), 3u);
            const std::uint8_t id = p[0];
            const auto index = static_cast<std::uint16_t>((p[1] << 8) | p[2]);
            RouterTable& table = held[id];
            if (d.Command() == static_cast<std::uint16_t>(Command::ReadEntry)) {
                const auto it = table.find(index);
                // A missing index is answered with no entry bytes, a five-byte reply, which the
                // read takes as an empty slot.
                Entry(id, index, it == table.end() ? Bytes{} : it->second);
            } else {
                ASSERT_EQ(d.Command(), static_cast<std::uint16_t>(Command::WriteEntry));
                sent[id].push_back(p);
                // The router applies each write to its table, deleting the index or storing the
                // entry after the three-byte header, and answers success for the same table and
                // index.
                if (p.size() == 3)
                    table.erase(index);
                else
                    table[index] = Bytes(p.begin() + 3, p.end());
                Reply(Command::WriteEntryResult, Cat({Be16(0), {id}, Be16(index), Be16(0)}));
            }
        }
        // Reached only if the guard of 1000 runs out.
        ADD_FAILURE() << "the requests do not end";
    }
    std::size_t served = 0;
};

RouteEntry* NewRoute(std::uint32_t k) {
    Bytes b = RouteRow(k);
    auto* r = AllocateRecord<RouteEntry>();
    // Decodes the row with the production decoder, so the record equals what a read of that row
    // gives.
    DecodeRoute(PayloadReader(b.data(), b.size()), 0, *r);
    return r;
}
FilterEntry* NewFilter(std::uint32_t k) {
    Bytes b = FilterRow(k);
    auto* f = AllocateRecord<FilterEntry>();
    DecodeFilter(PayloadReader(b.data(), b.size()), 0, *f);
    return f;
}

// Routes at 0..4 and 6..8 (row k at index k, index 5 empty); filters as given.
RouterTable RoutesWithAGap() {
    RouterTable t;
    for (std::uint32_t k : {0, 1, 2, 3, 4, 6, 7, 8}) t[std::uint16_t(k)] = RouteRow(k);
    return t;
}

TEST_F(WriteByIndex, EmptySlotsLeaveTheRouterHoldingExactlyTheWorkingList) {
    using Edit = std::function<void(RouterConfiguration&)>;
    struct Case {
        const char* name;
        RouterTable routes;
        RouterTable filters;
        Edit edit;
        std::vector<std::string> routeWrites;
        std::vector<std::string> filterWrites;
    };
    // Worked example for "routes unchanged": the read yields slots 0 to 4 and 6 to 8 at positions
    // 0 to 7. Routes 6, 7 and 8 sit one slot past their positions, so they are written at 5, 6 and
    // 7, and slot 8 is deleted.
    const RouterTable defaultOnly{{0, kDefaultRow}};
    const RouterTable filtersWithAGap{{0, FilterRow(0)}, {1, FilterRow(1)}, {3, FilterRow(3)}, {4, kDefaultRow}};
    const Case cases[] = {
        // Side by side this rewrote 2..6 and deleted only 8: route 7 stayed at 7.
        {"route deleted before the gap",
         RoutesWithAGap(),
         defaultOnly,
         [](RouterConfiguration& c) { c.routes.RemoveAt(3); },
         {"w2", "w3", "w4", "w5", "w6", "d7", "d8"},
         {}},
        // Side by side route 8 overwrote route 6 at 6 and route 7 stayed at 7.
        {"route deleted after the gap",
         RoutesWithAGap(),
         defaultOnly,
         [](RouterConfiguration& c) { c.routes.RemoveAt(7); },
         {"w5", "w6", "d7", "d8"},
         {}},
        {"routes unchanged: the gap closes",
         RoutesWithAGap(),
         defaultOnly,
         [](RouterConfiguration&) {},
         {"w5", "w6", "w7", "d8"},
         {}},
        {"route appended",
         RoutesWithAGap(),
         defaultOnly,
         [](RouterConfiguration& c) { c.routes.Append(NewRoute(20)); },
         {"w5", "w6", "w7", "w8"},
         {}},
        {"the routes after the gap deleted",
         RoutesWithAGap(),
         defaultOnly,
         [](RouterConfiguration& c) {
             while (c.routes.Count() > 5) c.routes.RemoveAt(6);
         },
         {"d6", "d7", "d8"},
         {}},
        {"all routes deleted",
         RoutesWithAGap(),
         defaultOnly,
         [](RouterConfiguration& c) { c.routes.Clear(); },
         {"d0", "d1", "d2", "d3", "d4", "d6", "d7", "d8"},
         {}},
        // Side by side the new rule overwrote rule 3 at 3.
        {"rule inserted before the default rule",
         {},
         filtersWithAGap,
         [](RouterConfiguration& c) { c.filters.InsertAt(NewFilter(20), c.filters.Count()); },
         {},
         {"w2", "w3"}},
        {"rule after the gap deleted",
         {},
         filtersWithAGap,
         [](RouterConfiguration& c) { c.filters.RemoveAt(3); },
         {},
         {"w2", "d3", "d4"}},
        // No default rule at the end: the read appends one with slot 2, the
        // slot rule 2 came from; the router holds rule 2 there, not the default.
        {"default rule appended by the read",
         {},
         {{0, FilterRow(0)}, {2, FilterRow(2)}},
         [](RouterConfiguration&) {},
         {},
         {"w1", "w2"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts from fresh router tables, with an empty target table.
        held = {{0xFF, {}}, {0xF0, k.routes}, {0x0F, k.filters}};
        LogInAndRead();
        k.edit(config);
        Write();
        EXPECT_EQ(Writes(0xF0), k.routeWrites);
        EXPECT_EQ(Writes(0x0F), k.filterWrites);
        EXPECT_TRUE(Writes(0xFF).empty());
        EXPECT_EQ(written, SentCount());
        ExpectRouterHoldsTheWorkingLists();

        // The snapshots become clones of the working lists and say where the
        // router holds each record: a second write starts from the truth.
        config.CommitSnapshots();
        std::uint16_t index = 0;
        for (const RouteEntry* r : config.routeSnapshot) EXPECT_EQ(r->slot, index++);
        // Removes position 2 when there is one, appends a route and inserts a rule, so the second
        // write has changes of each kind.
        if (config.routes.Count() >= 2) config.routes.RemoveAt(2);
        config.routes.Append(NewRoute(21));
        config.filters.InsertAt(NewFilter(22), 1);
        const std::vector<Bytes> routeRequests = SideBySide(0xF0, config.routes, config.routeSnapshot);
        const std::vector<Bytes> filterRequests = SideBySide(0x0F, config.filters, config.filterSnapshot);
        Write();
        EXPECT_EQ(sent[0xF0], routeRequests);
        EXPECT_EQ(sent[0x0F], filterRequests);
        EXPECT_EQ(written, SentCount());
        ExpectRouterHoldsTheWorkingLists();
        LogOut();
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(WriteByIndex, WithoutEmptySlotsTheRequestsAreThoseOfTheSideBySideWalk) {
    using Edit = std::function<void(RouterConfiguration&)>;
    std::vector<std::pair<std::string, Edit>> edits = {
        {"unchanged", [](RouterConfiguration&) {}},
        {"all deleted", [](RouterConfiguration& c) { c.routes.Clear(); }},
        {"first two swapped",
         [](RouterConfiguration& c) {
             RouteEntry* first = CloneRoute(*c.routes.ElementAt(1));
             c.routes.RemoveAt(1);
             c.routes.InsertAt(first, 2);
         }},
        {"rule inserted before the default rule",
         [](RouterConfiguration& c) { c.filters.InsertAt(NewFilter(20), c.filters.Count()); }},
        {"first rule deleted", [](RouterConfiguration& c) { c.filters.RemoveAt(1); }},
    };
    // Four routes are read, so insertion is tried at positions 1 to 5, and deletion and change
    // only at 1 to 4.
    for (std::size_t p = 1; p <= 5; ++p) {
        edits.push_back({"route inserted at " + std::to_string(p),
                         [p](RouterConfiguration& c) { c.routes.InsertAt(NewRoute(20), p); }});
        if (p > 4) continue;
        edits.push_back(
            {"route deleted at " + std::to_string(p), [p](RouterConfiguration& c) { c.routes.RemoveAt(p); }});
        edits.push_back({"route changed at " + std::to_string(p),
                         [p](RouterConfiguration& c) { CopyText(c.routes.ElementAt(p)->gateway, "10.9.9.9"); }});
    }
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        held = {{0xFF, {}},
                {0xF0, {{0, RouteRow(0)}, {1, RouteRow(1)}, {2, RouteRow(2)}, {3, RouteRow(3)}}},
                {0x0F, {{0, FilterRow(0)}, {1, FilterRow(1)}, {2, kDefaultRow}}}};
        LogInAndRead();
        edit(config);
        const std::vector<Bytes> routeRequests = SideBySide(0xF0, config.routes, config.routeSnapshot);
        const std::vector<Bytes> filterRequests = SideBySide(0x0F, config.filters, config.filterSnapshot);
        Write();
        EXPECT_EQ(sent[0xF0], routeRequests);
        EXPECT_EQ(sent[0x0F], filterRequests);
        EXPECT_EQ(written, SentCount());
        ExpectRouterHoldsTheWorkingLists();
        LogOut();
    }
    EXPECT_TRUE(errors.empty());
}

// --- settings and password ----------------------------------------------------

TEST_F(Transfer, ResultWithoutRunningChangeEndsLoginWithOne) {
    LogIn();
    // A password result with no change running is unexpected and ends the login with 1.
    Reply(Command::SetPasswordResult, Be32(0));
    EXPECT_EQ(errors, std::vector<int>{1});
    EXPECT_EQ(ClosePayload(), (Bytes{0x00, 0x01}));
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
}

TEST_F(Transfer, WriteSettingsPayloadAndResult) {
    LogIn();
    RouterSettings s{};
    CopyText(s.address, "192.168.1.1");
    CopyText(s.netmask, "255.255.255.0");
    CopyText(s.phoneNumber, "0301234567");
    s.dChannel = kDChannelDss1;
    s.lineType = kLineFVS01;
    std::vector<int> results;
    protocol.Transfer().WriteSettings([&](int r) { results.push_back(r); }, s);
    Pump();
    ASSERT_EQ(RequestsOf(Command::WriteSettings).size(), 1u);
    // Address and mask go out most significant byte first, then the phone number in 20 bytes, then
    // a single byte 0x02.
    EXPECT_EQ(LastPayload(), Cat({{0xC0, 0xA8, 0x01, 0x01}, {0xFF, 0xFF, 0xFF, 0x00}, Text("0301234567", 20), {0x02}}));
    // The state stays Transfer until WriteSettingsResult arrives; the result is then passed to the
    // callback.
    EXPECT_EQ(protocol.State(), ProtocolState::Transfer);
    Reply(Command::WriteSettingsResult, Be32(0));
    EXPECT_EQ(results, std::vector<int>{0});
    EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
    EXPECT_TRUE(errors.empty());
}

// The router's side of the scrambling, written out independently.
std::string Unscramble(const Bytes& bytes, std::size_t at, std::uint16_t key) {
    // k starts at (key % 257) & 0xFF; each step gives k = ((k + 13) * 167 >> 6) & 0xFF, and the
    // next byte is XORed with it. For key 0 the first k is 2171 >> 6 = 33.
    unsigned k = (key % 257u) & 0xFFu;
    std::string out;
    for (std::size_t i = 0; i < 10; ++i) {
        k = (((k + 13u) * 167u) >> 6) & 0xFFu;
        out.push_back(static_cast<char>(bytes.at(at + i) ^ k));
    }
    return out;
}

TEST_F(Transfer, SetRouterPasswordScramblesBothWithTheSentKey) {
    struct Case {
        const char* newPassword;
        const char* current;
        bool exclusive;
        std::string newWire;
        std::string currentWire;
        std::uint8_t flag;
    } cases[] = {
        {"newpass", "old", true, Raw("newpass\0\0\0", 10), Raw("old\0\0\0\0\0\0\0", 10), 0xFF},
        {"abcdefghijkl", "", false, "abcdefghij", std::string(10, '\0'), 0x00},
    };
    LogIn();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.newPassword);
        router.inbox.clear();
        std::vector<int> results;
        protocol.Transfer().SetRouterPassword([&](int r) { results.push_back(r); }, k.newPassword, k.current,
                                              k.exclusive);
        Pump();
        ASSERT_EQ(RequestsOf(Command::SetPassword).size(), 1u);
        const Bytes p = LastPayload();
        // Two key bytes, most significant first, one flag byte, then the new and the current
        // password at 3 and 13, ten bytes each, both scrambled with the same key.
        ASSERT_EQ(p.size(), 23u);
        const auto key = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
        EXPECT_LE(key, 32767);
        EXPECT_EQ(p[2], k.flag);
        EXPECT_EQ(Unscramble(p, 3, key), k.newWire);
        EXPECT_EQ(Unscramble(p, 13, key), k.currentWire);
        Reply(Command::SetPasswordResult, Be32(0));
        EXPECT_EQ(results, std::vector<int>{0});
        EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
    }
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace kaldex
