#include <gtest/gtest.h>

#include <map>

#include "support/fake_names.h"
#include "transport/address.h"

namespace kaldex {
namespace {

struct ParseCase {
    const char* text;
    int ok;
    Ipv4Value value;
};

TEST(AddressParse, StrictDottedQuad) {
    const ParseCase cases[] = {
        {"192.168.0.1", 1, 0xC0A80001u},
        {"255.255.255.255", 1, 0xFFFFFFFFu},
        {"0.0.0.0", 1, 0},
        {"010.000.0.1", 1, 0x0A000001u},   // leading zeros read as decimal
        {" 10. 1.  2.3", 1, 0x0A010203u},  // blanks before fields are fine
        {"192.168.0.1 ", 0, 0},            // trailing blank is not
        {"256.1.1.1", 0, 0},
        {"1.2.3", 0, 0},
        {"1.2.3.4.5", 0, 0},
        {"a.b.c.d", 0, 0},
        {"", 0, 0},
        {"1.2.3.4x", 0, 0},
        {"1..2.3", 0, 0},
        {"1.2.3.-4", 0, 0},
    };
    for (const ParseCase& c : cases) {
        Ipv4Value v = 12345;
        EXPECT_EQ(ParseDotted(c.text, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(DottedValue(c.text), c.value) << c.text;
    }
}

TEST(AddressParse, FormatDottedRoundTrips) {
    EXPECT_EQ(FormatDotted(0xC0A80001u), "192.168.0.1");
    EXPECT_EQ(FormatDotted(0), "0.0.0.0");
    EXPECT_EQ(FormatDotted(0xFFFFFFFFu), "255.255.255.255");
}

TEST(AddressParse, NameToAddressWithoutResolution) {
    SetNameResolution(false);
    EXPECT_EQ(NameToAddress("10.0.0.1"), 0x0A000001u);
    EXPECT_EQ(NameToAddress("010.000.000.001"), 0x0A000001u);  // strict parser first
    EXPECT_EQ(NameToAddress("10.1"), 0u);                      // short form: not the same text back
    EXPECT_EQ(NameToAddress("0x0a.0.0.1"), 0u);                // hexadecimal likewise
    EXPECT_EQ(NameToAddress("router.local"), 0u);              // no name service while off
}

TEST(AddressParse, ValidityAndDigits) {
    SetNameResolution(false);
    EXPECT_EQ(IsValidAddressText("0.0.0.0", false), 1);
    EXPECT_EQ(IsValidAddressText("0.0.0.0", true), 1);
    EXPECT_EQ(DottedValue("0.0.0.0"), 0u);
    EXPECT_EQ(IsValidAddressText("10.0.0.1", false), 1);
    EXPECT_EQ(IsValidAddressText("10.0.0", true), 0);
}

// An address typed by hand is read up to its fourth number.
TEST(AddressParse, WhateverFollowsTheFourthNumberMayBeIgnored) {
    const ParseCase cases[] = {
        {"10.1.2.3", 1, 0x0A010203u},
        {" 10. 1. 2. 3", 1, 0x0A010203u},
        {"10.1.2.3xyz", 1, 0x0A010203u},
        {"10.1.2.3 .4", 1, 0x0A010203u},
        {"0.0.0.0", 1, 0},
        {"10.1.2", 0, 0},
        {"256.1.1.1", 0, 0},
        {"a.b.c.d", 0, 0},
        {"", 0, 0},
        {"10.1.2.-3", 0, 0},
    };
    for (const ParseCase& c : cases) {
        Ipv4Value v = 12345;
        EXPECT_EQ(ParseDotted(c.text, &v, DottedTail::Ignored), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(AddressParse, HostMaskAndMatchValues) {
    test::FakeNameService names({{0x0A000007u, "werkbank"}});
    test::ScopedNameResolution resolving(names);
    EXPECT_EQ(IsHostMask("255.255.255.255"), 1);
    EXPECT_EQ(IsHostMask(" 255.255.255.255"), 1);
    EXPECT_EQ(IsHostMask("255.255.255.0"), 0);
    EXPECT_EQ(IsHostMask("255.255.255.255 "), 0);
    EXPECT_EQ(IsHostMask("werkbank"), 0);

    // A name stands for a host only under the host mask.
    EXPECT_EQ(MatchValue("werkbank", kHostMask), 0x0A000007u);
    EXPECT_EQ(MatchValue("werkbank", 0xFFFFFF00u), 0u);
    EXPECT_EQ(MatchValue("10.0.0.5", 0xFFFFFF00u), 0x0A000005u);

    struct Case {
        const char* mask;
        const char* value;
        bool fits;
    };
    const Case cases[] = {
        {"255.255.255.0", "10.0.0.5", false}, {"255.255.255.0", "10.0.0.0", true},   {"0.0.0.0", "0.0.0.0", true},
        {"0.0.0.0", "0.0.0.1", false},        {"255.255.255.255", "werkbank", true}, {"255.0.0.0", "werkbank", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitsMask(NameToAddress(c.value), DottedValue(c.mask)), c.fits) << c.mask << " " << c.value;
}

class AddressNames : public ::testing::Test {
protected:
    test::FakeNameService names;
    test::ScopedNameResolution resolve{names};
};

TEST_F(AddressNames, BroadcastAndNetworkAddressesStayDotted) {
    names.names = {{0x0A0000FFu, "bcast"}, {0x0A000000u, "net"}, {0xFF000001u, "x"}};
    EXPECT_EQ(AddressToName(0x0A0000FFu), "10.0.0.255");
    EXPECT_EQ(AddressToName(0x0A000000u), "10.0.0.0");
    EXPECT_EQ(AddressToName(0xFF000001u), "255.0.0.1");
    EXPECT_TRUE(names.reverse.empty());
}

TEST_F(AddressNames, ResolvesAndCachesNames) {
    names.names[0x0A000001u] = "gateway";
    EXPECT_EQ(AddressToName(0x0A000001u), "gateway");
    EXPECT_EQ(AddressToName(0x0A000001u), "gateway");
    EXPECT_EQ(names.reverse[0x0A000001u], 1);
    EXPECT_EQ(NameToAddress("gateway"), 0x0A000001u);
    EXPECT_EQ(IsValidAddressText("gateway", true), 1);
    EXPECT_EQ(IsValidAddressText("gateway", false), 0);
    EXPECT_EQ(NameToAddress("nowhere"), 0u);
}

TEST_F(AddressNames, FailedLookupIsNotRepeatedUntilHundredLaterInsertions) {
    const Ipv4Value dead = 0x0A000063u;
    EXPECT_EQ(AddressToName(dead), "10.0.0.99");
    ASSERT_EQ(names.reverse[dead], 1);

    // 99 further insertions leave the ring entry in place...
    for (Ipv4Value i = 0; i < 99; ++i) AddressToName(0x0B000001u + i);
    EXPECT_EQ(AddressToName(dead), "10.0.0.99");
    EXPECT_EQ(names.reverse[dead], 1);

    // ...the hundredth overwrites it, and the name service is asked again.
    AddressToName(0x0C000001u);
    EXPECT_EQ(AddressToName(dead), "10.0.0.99");
    EXPECT_EQ(names.reverse[dead], 2);
}

TEST_F(AddressNames, OverlongNameShowsDotted) {
    names.names[0x0A000005u] = std::string(257, 'n');
    EXPECT_EQ(AddressToName(0x0A000005u), "10.0.0.5");
    names.names[0x0A000006u] = std::string(256, 'n');
    EXPECT_EQ(AddressToName(0x0A000006u), std::string(256, 'n'));
}

}  // namespace
}  // namespace kaldex
