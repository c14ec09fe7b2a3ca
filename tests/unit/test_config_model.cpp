/*
 * Checks the configuration model through its public helpers: fixed-width text copying, field-wise
 * equality of targets, routes and filters, the default records, the operating-mode mapping, the
 * built-in protocol tables and the snapshot lifecycle of RouterConfiguration. The equality checks
 * share one pattern. Each builds a sample record, applies one mutation per table row to a fresh
 * copy, and expects the comparison to give 0 or -1. Record lists are addressed by position from 1,
 * so ElementAt(Count()) is the last record, while protocol tables are indexed from 0 through
 * At(i). Fixtures that read or change the process-wide protocol tables reset them on both sides of
 * each test, so added definitions never leak into later lookups.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/protocol_tables.h"
#include "config/records.h"
#include "config/router_configuration.h"
#include "config/text.h"
#include "transport/memory.h"

namespace kaldex {
namespace {

// Fixture for checks that read the protocol tables, directly or through MakeDefaultTarget, whose
// layer pointers come from those tables.
class ConfigModelTest : public ::testing::Test {
protected:
    // Resetting before as well as after means a test starts from the three built-in definitions
    // per table, even if some other test left extra ones behind.
    void SetUp() override { ResetProtocolTables(); }
    void TearDown() override { ResetProtocolTables(); }
};

// --- texts -------------------------------------------------------------------

TEST(ConfigTextTest, CopyTextCutsToCapacityAndZeroesTheTail) {
    char text[5];
    // The buffer is filled with 'x' first so the check can see that CopyText zeroes every byte
    // after the copied text, not just one terminator: "ab" into 5 bytes leaves "ab\0\0\0".
    std::memset(text, 'x', sizeof text);
    CopyText(text, "ab");
    EXPECT_EQ(std::memcmp(text, "ab\0\0\0", 5), 0);

    // Seven characters into a 5-byte array keep only four plus a NUL, so the usable text length is
    // the array size minus one.
    CopyText(text, "abcdefg");
    EXPECT_EQ(std::memcmp(text, "abcd\0", 5), 0);
    EXPECT_EQ(TextOf(text), "abcd");
}

TEST(ConfigTextTest, TextOfStopsAtTheArrayEndWithoutNul) {
    // The array holds no NUL at all, so TextOf must stop at the array's size and yield all three
    // characters rather than read past the end.
    char text[3] = {'a', 'b', 'c'};
    EXPECT_EQ(TextOf(text), "abc");
}

// --- equality ----------------------------------------------------------------

struct Mutation {
    // Label passed to SCOPED_TRACE so a failing row names the field it changed.
    const char* field;
    // Edits exactly one field of a copy of the base record.
    std::function<void(ConnectionTarget&)> change;
    // True when the comparison must still report the records equal after the edit.
    bool stillEqual;
};

// Starts from the default target but gives both passwords non-empty text and sets a non-zero slot,
// so the password and slot rows really change a value; clearing receiverPassword would be no
// change on a plain default.
ConnectionTarget SampleTarget() {
    ConnectionTarget target = MakeDefaultTarget();
    CopyText(target.senderPassword, "me/secret");
    CopyText(target.receiverPassword, "you/secret");
    target.slot = 3;
    return target;
}

// The first six rows edit fields that CompareTargets ignores (slot, accounting, addDefaultRoute,
// layer2Params, layer3Params). Every later row must make the targets unequal. The senderPassword
// row differs only by letter case, so password comparison is case sensitive. The layer pointers
// are compared too: pointing layer2 at table entry 0 instead of the default ppp entry, or at null,
// breaks equality.
TEST_F(ConfigModelTest, TargetEqualityComparesOnlyTheConfiguredFields) {
    const Mutation mutations[] = {
        {"slot", [](ConnectionTarget& t) { t.slot = 9; }, true},
        {"accounting first", [](ConnectionTarget& t) { t.accounting[0] = 17; }, true},
        {"accounting last", [](ConnectionTarget& t) { t.accounting[6] = 1; }, true},
        {"addDefaultRoute", [](ConnectionTarget& t) { t.addDefaultRoute = 0; }, true},
        {"layer2Params", [](ConnectionTarget& t) { t.layer2Params.blocksize = 2048; }, true},
        {"layer3Params", [](ConnectionTarget& t) { t.layer3Params[12] = 8; }, true},
        {"hostName", [](ConnectionTarget& t) { CopyText(t.hostName, "0.0.0.2"); }, false},
        {"hostName case", [](ConnectionTarget& t) { CopyText(t.hostName, "Host"); }, false},
        {"phoneNumber", [](ConnectionTarget& t) { CopyText(t.phoneNumber, "0191012"); }, false},
        {"layer2Type", [](ConnectionTarget& t) { t.layer2Type = kLayer2BaseX75; }, false},
        {"layer2", [](ConnectionTarget& t) { t.layer2 = Layer2Definitions().At(0); }, false},
        {"layer2 none", [](ConnectionTarget& t) { t.layer2 = nullptr; }, false},
        {"layer3Type", [](ConnectionTarget& t) { t.layer3Type = kLayer3BaseNull; }, false},
        {"layer3", [](ConnectionTarget& t) { t.layer3 = Layer3Definitions().At(1); }, false},
        {"senderPassword", [](ConnectionTarget& t) { CopyText(t.senderPassword, "me/Secret"); }, false},
        {"receiverPassword", [](ConnectionTarget& t) { CopyText(t.receiverPassword, ""); }, false},
        {"timeout", [](ConnectionTarget& t) { t.timeout = 71; }, false},
        {"manualOnly", [](ConnectionTarget& t) { t.manualOnly = 1; }, false},
        {"bundling", [](ConnectionTarget& t) { t.bundling = 1; }, false},
        {"compression", [](ConnectionTarget& t) { t.compression = 1; }, false},
    };
    const ConnectionTarget base = SampleTarget();
    // Sanity check that the unmutated base compares equal to itself, so any later -1 comes from
    // the mutation alone.
    ASSERT_EQ(CompareTargets(base, base), 0);
    for (const Mutation& m : mutations) {
        SCOPED_TRACE(m.field);
        // Each row works on a fresh copy, so mutations never pile up across rows.
        ConnectionTarget changed = base;
        m.change(changed);
        // Both argument orders must give the same result (0 or -1), so the comparison is an
        // equality test, not an ordering.
        const int expected = m.stillEqual ? 0 : -1;
        EXPECT_EQ(CompareTargets(base, changed), expected);
        EXPECT_EQ(CompareTargets(changed, base), expected);
    }
}

RouteEntry SampleRoute() {
    // Value-initialised so every field and text byte not set below is zero.
    RouteEntry route{};
    CopyText(route.netmask, "255.255.255.0");
    CopyText(route.match, "192.168.5.0");
    CopyText(route.gateway, "gw.example");
    route.slot = 4;
    return route;
}

// Only netmask, match and gateway decide route equality; the slot is ignored. "GW.example" against
// "gw.example" must differ, so gateway text is compared case sensitively.
TEST(ConfigRouteEqualityTest, RoutesCompareMaskMatchAndGateway) {
    const struct {
        const char* field;
        std::function<void(RouteEntry&)> change;
        bool stillEqual;
    } mutations[] = {
        {"slot", [](RouteEntry& r) { r.slot = 0; }, true},
        {"netmask", [](RouteEntry& r) { CopyText(r.netmask, "255.255.0.0"); }, false},
        {"match", [](RouteEntry& r) { CopyText(r.match, "192.168.6.0"); }, false},
        {"gateway", [](RouteEntry& r) { CopyText(r.gateway, "GW.example"); }, false},
    };
    const RouteEntry base = SampleRoute();
    for (const auto& m : mutations) {
        SCOPED_TRACE(m.field);
        RouteEntry changed = base;
        m.change(changed);
        EXPECT_EQ(CompareRoutes(base, changed), m.stillEqual ? 0 : -1);
    }
}

FilterEntry SampleFilter() {
    // Value-initialised so unset bytes are zero and two samples compare byte-equal apart from the
    // fields set here.
    FilterEntry filter{};
    CopyText(filter.sendMask, "255.255.255.0");
    CopyText(filter.sendMatch, "10.0.0.0");
    CopyText(filter.receiveMask, "255.255.255.255");
    CopyText(filter.receiveMatch, "10.1.1.1");
    filter.protocol = kIpProtocolTcp;
    filter.port = 80;
    filter.action = kFilterAccept;
    filter.slot = 2;
    return filter;
}

// Every filter field except the slot takes part in CompareFilters: the four address texts,
// protocol, port and action.
TEST(ConfigFilterEqualityTest, FiltersCompareTextsProtocolPortAndAction) {
    const struct {
        const char* field;
        std::function<void(FilterEntry&)> change;
        bool stillEqual;
    } mutations[] = {
        {"slot", [](FilterEntry& f) { f.slot = 7; }, true},
        {"sendMask", [](FilterEntry& f) { CopyText(f.sendMask, "255.0.0.0"); }, false},
        {"sendMatch", [](FilterEntry& f) { CopyText(f.sendMatch, "10.0.0.1"); }, false},
        {"receiveMask", [](FilterEntry& f) { CopyText(f.receiveMask, "0.0.0.0"); }, false},
        {"receiveMatch", [](FilterEntry& f) { CopyText(f.receiveMatch, "10.1.1.2"); }, false},
        {"protocol", [](FilterEntry& f) { f.protocol = kIpProtocolUdp; }, false},
        {"port", [](FilterEntry& f) { f.port = 81; }, false},
        {"action", [](FilterEntry& f) { f.action = kFilterReject; }, false},
    };
    const FilterEntry base = SampleFilter();
    for (const auto& m : mutations) {
        SCOPED_TRACE(m.field);
        FilterEntry changed = base;
        m.change(changed);
        EXPECT_EQ(CompareFilters(base, changed), m.stillEqual ? 0 : -1);
    }
}

// Clone must allocate new records yet copy them whole. memcmp is used because CompareTargets would
// ignore the accounting and layer2Params values changed here.
TEST_F(ConfigModelTest, ListCloneCopiesTargetsByteForByte) {
    TargetList targets = MakeTargetList();
    // CloneTarget yields a separate record; Append then stores that same pointer, so the list's
    // first element is this target.
    ConnectionTarget* target = CloneTarget(SampleTarget());
    target->accounting[3] = 1234;
    target->layer2Params = {2048, 3, 1, 128, 64};
    targets.Append(target);

    TargetList copy = targets.Clone();
    ASSERT_EQ(copy.Count(), 1u);
    // Position 1 is the only record. The copy must be a different object from the original.
    EXPECT_NE(copy.ElementAt(1), target);
    EXPECT_EQ(std::memcmp(copy.ElementAt(1), target, sizeof(ConnectionTarget)), 0);
}

// --- defaults ----------------------------------------------------------------

TEST(ConfigDefaultFilterTest, ReferenceRecordsAcceptAndRejectEverything) {
    for (const FilterEntry* filter : {&DefaultAcceptFilter(), &DefaultRejectFilter()}) {
        EXPECT_EQ(TextOf(filter->sendMask), "0.0.0.0");
        EXPECT_EQ(TextOf(filter->sendMatch), "0.0.0.0");
        EXPECT_EQ(TextOf(filter->receiveMask), "0.0.0.0");
        EXPECT_EQ(TextOf(filter->receiveMatch), "0.0.0.0");
        EXPECT_EQ(filter->protocol, 0);
        EXPECT_EQ(filter->port, 0);
        EXPECT_EQ(filter->slot, 0);
    }
    EXPECT_EQ(DefaultAcceptFilter().action, kFilterAccept);
    EXPECT_EQ(DefaultRejectFilter().action, kFilterReject);
}

// EnsureDefaultFilter appends an accept-all record unless the last record already equals the
// accept or reject default, and it returns true only when it appended. A default that sits earlier
// in the list does not count, as the "default before ordinary" row shows.
TEST(ConfigDefaultFilterTest, EnsureDefaultFilterAppendsAcceptUnlessAlreadyClosed) {
    enum Kind { kOrdinary, kAccept, kReject };
    struct Case {
        const char* name;
        std::vector<Kind> before;
        bool appended;
    };
    const Case cases[] = {
        {"empty", {}, true},
        {"ordinary last", {kOrdinary}, true},
        {"default before ordinary", {kReject, kOrdinary}, true},
        {"reject last", {kOrdinary, kReject}, false},
        {"accept last", {kOrdinary, kOrdinary, kAccept}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilterList filters = MakeFilterList();
        for (Kind kind : c.before) {
            // Picks the source record for each kind; each one is cloned below, so the list never
            // holds the shared reference records themselves.
            const FilterEntry& source = kind == kOrdinary ? SampleFilter()
                                        : kind == kAccept ? DefaultAcceptFilter()
                                                          : DefaultRejectFilter();
            FilterEntry* entry = CloneFilter(source);
            entry->slot = 40;  // slots play no part in recognising the default
            filters.Append(entry);
        }
        // Keeps the last record's address so the not-appended case can prove the list was left as
        // it was, not rebuilt.
        const FilterEntry* lastBefore = filters.ElementAt(filters.Count());

        EXPECT_EQ(EnsureDefaultFilter(filters), c.appended);

        if (c.appended) {
            ASSERT_EQ(filters.Count(), c.before.size() + 1);
            const FilterEntry* last = filters.ElementAt(filters.Count());
            // The appended record is a new copy equal to the accept default, not the shared
            // reference object.
            EXPECT_NE(last, &DefaultAcceptFilter());
            EXPECT_EQ(CompareFilters(*last, DefaultAcceptFilter()), 0);
            EXPECT_EQ(last->action, kFilterAccept);
            // The new record's slot is the record count before appending. With two records already
            // present, the default lands at position 3 with slot 2.
            EXPECT_EQ(last->slot, c.before.size());
        } else {
            EXPECT_EQ(filters.Count(), c.before.size());
            EXPECT_EQ(filters.ElementAt(filters.Count()), lastBefore);
        }
        // Idempotent: a list that ends with a default is left alone.
        EXPECT_FALSE(EnsureDefaultFilter(filters));
    }
}

TEST_F(ConfigModelTest, DefaultRouteGoesThroughTheTargetHost) {
    RouteList routes = MakeRouteList();
    routes.Append(CloneRoute(SampleRoute()));
    routes.Append(CloneRoute(SampleRoute()));

    ConnectionTarget target = MakeDefaultTarget();
    // A host name of exactly kHostNameWidth characters. The gateway check below passes only if
    // both hostName and gateway keep every character, i.e. each array has room for that many plus
    // the NUL that CopyText reserves.
    const std::string longName(kHostNameWidth, 'h');
    CopyText(target.hostName, longName);

    AppendDefaultRoute(routes, target);

    ASSERT_EQ(routes.Count(), 3u);
    const RouteEntry* route = routes.ElementAt(3);
    EXPECT_EQ(TextOf(route->netmask), "0.0.0.0");
    EXPECT_EQ(TextOf(route->match), "0.0.0.0");
    EXPECT_EQ(TextOf(route->gateway), longName);
    EXPECT_EQ(route->slot, 2);
}

// The defaults of a new target. Its layer pointers refer to the "ppp" entries of the built-in
// tables, which is why this check uses the resetting fixture.
TEST_F(ConfigModelTest, NewTargetStartsWithTheDialogDefaults) {
    const ConnectionTarget target = MakeDefaultTarget();
    EXPECT_EQ(TextOf(target.hostName), "0.0.0.1");
    EXPECT_EQ(TextOf(target.phoneNumber), "0191011");
    ASSERT_NE(target.layer2, nullptr);
    ASSERT_NE(target.layer3, nullptr);
    EXPECT_EQ(TextOf(target.layer2->name), "ppp");
    EXPECT_EQ(TextOf(target.layer3->name), "ppp");
    EXPECT_EQ(target.layer2Type, kLayer2BasePpp);
    EXPECT_EQ(target.layer3Type, kLayer3BasePpp);
    EXPECT_EQ(target.timeout, 70);
    EXPECT_EQ(target.manualOnly, 0);
    EXPECT_EQ(target.bundling, 0);
    EXPECT_EQ(target.compression, 0);
    EXPECT_EQ(TextOf(target.senderPassword), "");
    EXPECT_EQ(TextOf(target.receiverPassword), "");
    EXPECT_EQ(target.addDefaultRoute, 1);
}

// --- router settings ---------------------------------------------------------

TEST(ConfigOperatingModeTest, ModesSetDChannelAndLineTypeTogether) {
    // Each mode fixes dChannel and lineType as a pair, and OperatingModeOf maps the pair back. For
    // example, kDss1 gives dChannel 1 with lineType 0, and kFVS02 gives dChannel 1 with lineType
    // 3.
    const struct {
        OperatingMode mode;
        const char* name;
        std::uint8_t dChannel;
        std::uint8_t lineType;
    } cases[] = {
        {OperatingMode::k1TR6, "1TR6", 0, 0},           {OperatingMode::kDss1, "DSS1", 1, 0},
        {OperatingMode::kFV64S, "Digital FV64S", 1, 1}, {OperatingMode::kFVS01, "Digital FVS01", 1, 2},
        {OperatingMode::kFVS02, "Digital FVS02", 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OperatingModeName(c.mode), c.name);
        RouterSettings settings{};
        // Non-default starting values, so the check proves ApplyOperatingMode overwrites both
        // fields rather than leaving one as it was.
        settings.dChannel = 7;
        settings.lineType = 2;
        ApplyOperatingMode(settings, c.mode);
        EXPECT_EQ(settings.dChannel, c.dChannel);
        EXPECT_EQ(settings.lineType, c.lineType);
        EXPECT_EQ(OperatingModeOf(settings), c.mode);
    }
}

// The three-argument form sets the leased-line type and uses the given D-channel value instead of
// the table's. OperatingModeOf still reports kFVS01, so on a leased line the mode follows
// lineType.
TEST(ConfigOperatingModeTest, LeasedModesTakeTheFirmwareDChannel) {
    RouterSettings settings{};
    ApplyOperatingMode(settings, OperatingMode::kFVS01, kDChannel1TR6);
    EXPECT_EQ(settings.dChannel, kDChannel1TR6);
    EXPECT_EQ(settings.lineType, kLineFVS01);
    EXPECT_EQ(OperatingModeOf(settings), OperatingMode::kFVS01);
}

// dChannel 0 on a dial-up line reads as 1TR6 (first table row); here kDChannelNotLoggedIn on a
// dial-up line reads as DSS1.
TEST(ConfigOperatingModeTest, AnyNonzeroDChannelOnADialUpLineIsDss1) {
    RouterSettings settings{};
    settings.dChannel = kDChannelNotLoggedIn;
    EXPECT_EQ(OperatingModeOf(settings), OperatingMode::kDss1);
}

TEST(ConfigOperatingModeTest, LeasedLineRoutersTakeOneTarget) {
    RouterSettings settings{};
    // Zero-initialised settings mean a dial-up line, which allows 30 targets; each leased line
    // type below allows 1.
    EXPECT_EQ(TargetLimit(settings), 30u);
    for (std::uint8_t lineType : {kLineFV64S, kLineFVS01, kLineFVS02}) {
        settings.lineType = lineType;
        EXPECT_EQ(TargetLimit(settings), 1u);
    }
}

// --- protocol tables ---------------------------------------------------------

class ProtocolTableTest : public ::testing::Test {
protected:
    // Same reset as ConfigModelTest, so each test sees exactly the three built-in definitions in
    // each table.
    void SetUp() override { ResetProtocolTables(); }
    void TearDown() override { ResetProtocolTables(); }
};

// Builds a layer-2 definition by copying each Layer2Params field into the definition's own flat
// fields; Block() is expected to read the same five values back.
Layer2Protocol Layer2Definition(const char* name, std::int32_t base, Layer2Params block) {
    Layer2Protocol definition{};
    CopyText(definition.name, name);
    definition.base = base;
    definition.blocksize = block.blocksize;
    definition.addr_a = block.addr_a;
    definition.addr_b = block.addr_b;
    definition.modulo = block.modulo;
    definition.windowsize = block.windowsize;
    return definition;
}

// The built-in layer-2 table holds x75, hdlc and ppp at indices 0 to 2. Name lookup and IndexOf
// must round-trip to the very pointer At(i) returns, and At past the count returns null.
TEST_F(ProtocolTableTest, BuiltInLayer2Definitions) {
    const struct {
        const char* name;
        std::int32_t base;
        Layer2Params block;
    } expected[] = {
        {"x75", 1, {1500, 3, 1, 8, 7}},
        {"hdlc", 2, {1500, 0, 0, 0, 0}},
        {"ppp", 255, {0, 0, 0, 0, 0}},
    };
    const Layer2Table& table = Layer2Definitions();
    ASSERT_EQ(table.Count(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        const Layer2Protocol* definition = table.At(i);
        EXPECT_EQ(TextOf(definition->name), expected[i].name);
        EXPECT_EQ(definition->base, expected[i].base);
        EXPECT_EQ(definition->Block(), expected[i].block);
        EXPECT_EQ(table.FindByName(expected[i].name), definition);
        EXPECT_EQ(table.IndexOf(definition), static_cast<int>(i));
    }
    EXPECT_EQ(table.At(3), nullptr);
}

TEST_F(ProtocolTableTest, BuiltInLayer3DefinitionsShareOneBlock) {
    const struct {
        const char* name;
        std::int32_t base;
    } expected[] = {{"null", 4}, {"t70nl", 1}, {"ppp", 255}};
    // The one parameter block that all three built-in layer-3 definitions carry; its length is
    // kLayer3ParamsSize.
    const std::uint8_t block[kLayer3ParamsSize] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0};
    const Layer3Table& table = Layer3Definitions();
    ASSERT_EQ(table.Count(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        const Layer3Protocol* definition = table.At(i);
        EXPECT_EQ(TextOf(definition->name), expected[i].name);
        EXPECT_EQ(definition->base, expected[i].base);
        EXPECT_EQ(std::memcmp(definition->params, block, kLayer3ParamsSize), 0);
        // Layer-3 lookup is keyed on base plus the full block. A different block under base t70nl,
        // or a base no definition has, finds nothing.
        EXPECT_EQ(table.FindByBaseAndBlock(expected[i].base, block), definition);
        EXPECT_EQ(table.IndexOf(definition), static_cast<int>(i));
    }
    std::uint8_t other[kLayer3ParamsSize] = {};
    EXPECT_EQ(table.FindByBaseAndBlock(kLayer3BaseT70nl, other), nullptr);
    EXPECT_EQ(table.FindByBaseAndBlock(2, block), nullptr);
}

// A match needs the base and every block field to agree. The x75 block under the hdlc base misses,
// and a change to blocksize, window or address alone also misses. IndexOf(nullptr) giving -1 lets
// a miss be checked as index -1.
TEST_F(ProtocolTableTest, FindLayer2ByBaseAndBlock) {
    const Layer2Table& table = Layer2Definitions();
    const struct {
        const char* name;
        std::int32_t base;
        Layer2Params block;
        int expectedIndex;
    } cases[] = {
        {"x75 block", 1, {1500, 3, 1, 8, 7}, 0},          {"hdlc block", 2, {1500, 0, 0, 0, 0}, 1},
        {"ppp block", 255, {0, 0, 0, 0, 0}, 2},           {"x75 block under hdlc base", 2, {1500, 3, 1, 8, 7}, -1},
        {"unknown blocksize", 1, {2048, 3, 1, 8, 7}, -1}, {"unknown window", 1, {1500, 3, 1, 8, 6}, -1},
        {"unknown address", 1, {1500, 3, 2, 8, 7}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(table.IndexOf(table.FindByBaseAndBlock(c.base, c.block)), c.expectedIndex);
    }
}

// Lookup by name is exact and case sensitive, so "X75", a prefix, a trailing space and the empty
// name all miss.
TEST_F(ProtocolTableTest, FindByNameIsExact) {
    const Layer2Table& table = Layer2Definitions();
    EXPECT_EQ(table.FindByName("X75"), nullptr);
    EXPECT_EQ(table.FindByName("x7"), nullptr);
    EXPECT_EQ(table.FindByName("x75 "), nullptr);
    EXPECT_EQ(table.FindByName(""), nullptr);
    EXPECT_EQ(Layer3Definitions().FindByName("t70nl"), Layer3Definitions().At(1));
}

TEST_F(ProtocolTableTest, IndexOfRejectsDefinitionsFromElsewhere) {
    // IndexOf goes by address, not content: a byte copy of entry 0 outside the table gives -1, and
    // so does null.
    const Layer2Protocol copy = *Layer2Definitions().At(0);
    EXPECT_EQ(Layer2Definitions().IndexOf(&copy), -1);
    EXPECT_EQ(Layer2Definitions().IndexOf(nullptr), -1);
    EXPECT_EQ(Layer3Definitions().IndexOf(nullptr), -1);
}

// Add appends after the built-ins until kMaxProtocolDefinitions, then refuses and stores nothing.
// Existing definitions keep their addresses through adds and resets, so pointers such as a
// target's layer2 stay valid. The reset drops only the added entries.
TEST_F(ProtocolTableTest, AddFillsUpToTwentyAndKeepsDefinitionsInPlace) {
    Layer2Table& table = Layer2Definitions();
    const Layer2Protocol* x75 = table.At(0);

    // Added under a mixed-case name; the next line finds it by its lower-case form.
    ASSERT_TRUE(table.Add(Layer2Definition("X75Fast", 1, {512, 3, 1, 8, 7})));
    EXPECT_EQ(table.FindByName("x75fast"), table.At(3));  // stored in lower case
    // Each extra definition gets the next window size, starting from 1, and the loop runs until
    // the table is full. The repeated name "v" is accepted, so Add does not reject duplicate
    // names.
    for (std::uint8_t window = 1; table.Count() < kMaxProtocolDefinitions; ++window) {
        ASSERT_TRUE(table.Add(Layer2Definition("v", 1, {4096, 3, 1, 128, window})));
    }
    EXPECT_FALSE(table.Add(Layer2Definition("full", 1, {100, 3, 1, 8, 7})));
    EXPECT_EQ(table.Count(), kMaxProtocolDefinitions);
    EXPECT_EQ(table.FindByName("full"), nullptr);
    EXPECT_EQ(table.At(0), x75);

    ResetProtocolTables();
    EXPECT_EQ(table.Count(), 3u);
    EXPECT_EQ(table.FindByName("x75fast"), nullptr);
    EXPECT_EQ(table.At(0), x75);
}

// With equal base and block, lookup returns the definition with the lowest index: the built-in x75
// at 0 wins over the identical x75copy added at 3. x75big, unique, is found at index 4.
TEST_F(ProtocolTableTest, BaseAndBlockLookupFindsTheFirstOfEqualDefinitions) {
    Layer2Table& table = Layer2Definitions();
    ASSERT_TRUE(table.Add(Layer2Definition("x75copy", 1, {1500, 3, 1, 8, 7})));
    ASSERT_TRUE(table.Add(Layer2Definition("x75big", 1, {2048, 3, 1, 8, 7})));
    EXPECT_EQ(table.IndexOf(table.FindByBaseAndBlock(1, {1500, 3, 1, 8, 7})), 0);
    EXPECT_EQ(table.IndexOf(table.FindByBaseAndBlock(1, {2048, 3, 1, 8, 7})), 4);
}

// --- router configuration ----------------------------------------------------

class ConfigRouterConfigurationTest : public ::testing::Test {
protected:
    // Builds one target, one route and one filter, plus the default accept filter, so the filter
    // list has 2 records. The target pointer is saved before the lists are handed to Adopt so
    // later checks can tell whether Adopt kept or copied it.
    void SetUp() override {
        ResetProtocolTables();
        TargetList targets = MakeTargetList();
        targets.Append(CloneTarget(SampleTarget()));
        RouteList routes = MakeRouteList();
        routes.Append(CloneRoute(SampleRoute()));
        FilterList filters = MakeFilterList();
        filters.Append(CloneFilter(SampleFilter()));
        EnsureDefaultFilter(filters);
        receivedTarget_ = targets.ElementAt(1);
        // The local lists are moved in and not used again in SetUp.
        config_.Adopt(std::move(targets), std::move(routes), std::move(filters));
    }

    template <class T>
    static bool SameContents(const RecordList<T>& a, const RecordList<T>& b) {
        // Lists of different lengths are never the same.
        if (a.Count() != b.Count()) return false;
        for (std::size_t p = 1; p <= a.Count(); ++p) {
            // Compares with the list's own Compare function position by position, so fields that
            // function ignores, such as slots, do not count.
            if (a.Compare(*a.ElementAt(p), *b.ElementAt(p)) != 0) return false;
        }
        return true;
    }

    // Working lists and snapshots equal in content but sharing no record.
    void ExpectSnapshotsMatchWorkingLists() {
        EXPECT_TRUE(SameContents(config_.targets, config_.targetSnapshot));
        EXPECT_TRUE(SameContents(config_.routes, config_.routeSnapshot));
        EXPECT_TRUE(SameContents(config_.filters, config_.filterSnapshot));
        // Unequal pointers at every position prove the snapshots are separate clones, so editing a
        // working record cannot change its snapshot.
        for (std::size_t p = 1; p <= config_.targets.Count(); ++p) {
            EXPECT_NE(config_.targets.ElementAt(p), config_.targetSnapshot.ElementAt(p));
        }
        for (std::size_t p = 1; p <= config_.routes.Count(); ++p) {
            EXPECT_NE(config_.routes.ElementAt(p), config_.routeSnapshot.ElementAt(p));
        }
        for (std::size_t p = 1; p <= config_.filters.Count(); ++p) {
            EXPECT_NE(config_.filters.ElementAt(p), config_.filterSnapshot.ElementAt(p));
        }
    }

    // Holds the working lists, their snapshots and the router settings.
    RouterConfiguration config_;
    // Only compared against list elements; never dereferenced.
    const ConnectionTarget* receivedTarget_ = nullptr;
};

// Adopt keeps the received records as the working lists (same pointer at position 1) and builds
// the snapshots as clones.
TEST_F(ConfigRouterConfigurationTest, AdoptKeepsTheReceivedListsAndSnapshotsClones) {
    EXPECT_EQ(config_.targets.ElementAt(1), receivedTarget_);
    EXPECT_EQ(config_.targets.Count(), 1u);
    EXPECT_EQ(config_.routes.Count(), 1u);
    EXPECT_EQ(config_.filters.Count(), 2u);
    ExpectSnapshotsMatchWorkingLists();
}

// Three kinds of change (an in-place edit, an added route, a removed filter) must all be undone.
// Afterwards the working lists are again clones distinct from the snapshots, so later edits still
// cannot reach the snapshot.
TEST_F(ConfigRouterConfigurationTest, RevertDiscardsEveryWorkingChange) {
    CopyText(config_.targets.ElementAt(1)->phoneNumber, "555");
    AppendDefaultRoute(config_.routes, *config_.targets.ElementAt(1));
    config_.filters.RemoveAt(1);

    config_.RevertToSnapshots();

    EXPECT_EQ(TextOf(config_.targets.ElementAt(1)->phoneNumber), "0191011");
    EXPECT_EQ(config_.routes.Count(), 1u);
    EXPECT_EQ(config_.filters.Count(), 2u);
    ExpectSnapshotsMatchWorkingLists();
}

// Commit copies the working lists into the snapshots, so a later revert restores the committed
// state: phone "555" and no routes.
TEST_F(ConfigRouterConfigurationTest, CommitMakesTheWorkingListsTheNewBaseline) {
    CopyText(config_.targets.ElementAt(1)->phoneNumber, "555");
    config_.routes.RemoveAt(1);

    config_.CommitSnapshots();
    ExpectSnapshotsMatchWorkingLists();

    config_.RevertToSnapshots();
    EXPECT_EQ(TextOf(config_.targets.ElementAt(1)->phoneNumber), "555");
    EXPECT_EQ(config_.routes.Count(), 0u);
}

// Clear must empty the working lists and the snapshots and reset every settings byte, not just the
// three fields changed here.
TEST_F(ConfigRouterConfigurationTest, ClearEmptiesAllListsAndSettings) {
    CopyText(config_.settings.address, "10.0.0.1");
    config_.settings.dChannel = kDChannelDss1;
    config_.settings.exclusive = 1;

    config_.Clear();

    for (std::size_t count :
         {config_.targets.Count(), config_.routes.Count(), config_.filters.Count(), config_.targetSnapshot.Count(),
          config_.routeSnapshot.Count(), config_.filterSnapshot.Count()}) {
        EXPECT_EQ(count, 0u);
    }
    const RouterSettings zero{};
    // Compared byte-wise with a value-initialised RouterSettings, so every settings byte must be
    // zero after Clear.
    EXPECT_EQ(std::memcmp(&config_.settings, &zero, sizeof zero), 0);
}

}  // namespace
}  // namespace kaldex
