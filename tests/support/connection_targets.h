#pragma once
// Connection targets as routers report them, and a field-by-field
// comparison, for the tests of the connection form and its dialog.

#include <gtest/gtest.h>

#include <cstring>

#include "config/protocol_tables.h"
#include "config/text.h"

namespace kaldex::test {

// Built-in protocol indices.
inline constexpr int kX75 = 0, kHdlc = 1, kPpp = 2;
inline constexpr int kNull = 0, kT70nl = 1;

inline const Layer2Protocol* L2(int index) { return Layer2Definitions().At(static_cast<std::size_t>(index)); }
inline const Layer3Protocol* L3(int index) { return Layer3Definitions().At(static_cast<std::size_t>(index)); }

// A PPP target as a router reports it, with fields the dialog does not own set.
inline ConnectionTarget PppTarget() {
    ConnectionTarget t{};
    CopyText(t.hostName, "10.1.2.3");
    CopyText(t.phoneNumber, "0421123456");
    t.layer2 = L2(kPpp);
    t.layer2Type = kLayer2BasePpp;
    t.layer3 = L3(kPpp);
    t.layer3Type = kLayer3BasePpp;
    t.layer3Params[12] = 8;
    CopyText(t.senderPassword, "kaldex/geheim");
    CopyText(t.receiverPassword, "zentrale/offen");
    t.timeout = 120;
    t.manualOnly = 1;
    t.bundling = 1;
    t.accounting[2] = 17;
    t.slot = 4;
    return t;
}

inline ConnectionTarget X75Target(int layer3 = kNull) {
    ConnectionTarget t = PppTarget();
    t.layer2 = L2(kX75);
    t.layer2Type = kLayer2BaseX75;
    t.layer2Params = L2(kX75)->Block();
    t.layer3 = L3(layer3);
    t.layer3Type = L3(layer3)->base;
    return t;
}

// Every field, so that a failure names the one that differs.
inline void ExpectSameTarget(const ConnectionTarget& got, const ConnectionTarget& want) {
    EXPECT_EQ(TextOf(got.hostName), TextOf(want.hostName));
    EXPECT_EQ(TextOf(got.phoneNumber), TextOf(want.phoneNumber));
    EXPECT_EQ(got.addDefaultRoute, want.addDefaultRoute);
    EXPECT_EQ(got.layer2Type, want.layer2Type);
    EXPECT_EQ(got.layer2, want.layer2);
    EXPECT_TRUE(got.layer2Params == want.layer2Params);
    EXPECT_EQ(got.layer3Type, want.layer3Type);
    EXPECT_EQ(got.layer3, want.layer3);
    EXPECT_EQ(std::memcmp(got.layer3Params, want.layer3Params, kLayer3ParamsSize), 0);
    EXPECT_EQ(TextOf(got.senderPassword), TextOf(want.senderPassword));
    EXPECT_EQ(TextOf(got.receiverPassword), TextOf(want.receiverPassword));
    EXPECT_EQ(got.timeout, want.timeout);
    EXPECT_EQ(got.manualOnly, want.manualOnly);
    EXPECT_EQ(got.bundling, want.bundling);
    EXPECT_EQ(got.compression, want.compression);
    EXPECT_EQ(std::memcmp(got.accounting, want.accounting, sizeof got.accounting), 0);
    EXPECT_EQ(got.slot, want.slot);
}

}  // namespace kaldex::test
