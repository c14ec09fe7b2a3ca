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

    // A name stands for a host only under the host mask. It is looked up
    // where a match is read or typed (ResolveMatchValue), and taken from
    // the cache where one is sent (MatchValue).
    EXPECT_EQ(MatchValue("werkbank", kHostMask), 0u);
    EXPECT_EQ(ResolveMatchValue("werkbank", 0xFFFFFF00u), 0u);
    EXPECT_EQ(names.forward, 0);
    EXPECT_EQ(ResolveMatchValue("werkbank", kHostMask), 0x0A000007u);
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

TEST_F(AddressNames, FailedLookupIsRememberedForAMinute) {
    test::ManualLoop loop;
    names.UseClock(loop);
    const Ipv4Value dead = 0x0A000063u;
    EXPECT_EQ(AddressToName(dead), "10.0.0.99");
    EXPECT_EQ(ResolveAddress("nowhere"), 0u);
    loop.Advance(kFailedNameMemory - std::chrono::milliseconds(1));
    EXPECT_EQ(AddressToName(dead), "10.0.0.99");
    EXPECT_EQ(ResolveAddress("nowhere"), 0u);
    EXPECT_EQ(names.reverse[dead], 1);
    EXPECT_EQ(names.forward, 1);

    // Then the name service is asked again, and a name it has now is kept.
    loop.Advance(std::chrono::milliseconds(1));
    names.names[dead] = "wieder-da";
    EXPECT_EQ(AddressToName(dead), "wieder-da");
    EXPECT_EQ(ResolveAddress("nowhere"), 0u);
    EXPECT_EQ(names.reverse[dead], 2);
    EXPECT_EQ(names.forward, 2);
    loop.Advance(std::chrono::hours(24));
    EXPECT_EQ(AddressToName(dead), "wieder-da");
    EXPECT_EQ(names.reverse[dead], 2);
}

TEST_F(AddressNames, TheCacheKeepsTheNewestAnswers) {
    const Ipv4Value first = 0x0A000001u;
    names.names[first] = "erster";
    AddressToName(first);
    // One answer short of full, then full: the oldest goes.
    for (Ipv4Value i = 1; i < kNameCacheSize; ++i) AddressToName(0x0B000001u + (i << 8));
    EXPECT_EQ(AddressToName(first), "erster");
    EXPECT_EQ(names.reverse[first], 1);
    AddressToName(0x0C000001u);
    EXPECT_EQ(AddressToName(first), "erster");
    EXPECT_EQ(names.reverse[first], 2);
}

// What a write sends: a name shown from an answer, or typed and checked,
// still gives its address after more names than the cache keeps; once it
// was dropped, and 0.0.0.0 went to the router in its place.
TEST_F(AddressNames, NamesFoundAreSentHoweverManyComeAfter) {
    names.names = {{0x0A000001u, "erster"}, {0x0A000007u, "werkbank"}};
    EXPECT_EQ(AddressToName(0x0A000001u), "erster");
    EXPECT_EQ(ResolveAddress("werkbank"), 0x0A000007u);
    for (Ipv4Value i = 0; i <= kNameCacheSize; ++i) {
        const Ipv4Value other = 0x0B000001u + (i << 8);
        names.names[other] = "host-" + std::to_string(i);
        AddressToName(other);
    }
    names.waitAllowed = false;
    EXPECT_EQ(NameToAddress("erster"), 0x0A000001u);
    EXPECT_EQ(NameToAddress("werkbank"), 0x0A000007u);
    EXPECT_EQ(NameToAddress("host-0"), 0x0B000001u);
    EXPECT_EQ(names.forward, 1);
}

TEST_F(AddressNames, LateAnswersGoToTheWatchers) {
    test::ManualLoop loop;
    names.AnswerLate(loop, std::chrono::milliseconds(2500));
    names.names = {{0x0A000005u, "alpha"}};
    std::vector<std::pair<Ipv4Value, std::string>> heard;
    NameWatch watch([&](const ResolvedName& n) { heard.emplace_back(n.address, n.name); });

    EXPECT_EQ(AddressToName(0x0A000005u), "10.0.0.5");
    EXPECT_EQ(AddressToName(0x0A000006u), "10.0.0.6");
    EXPECT_EQ(AddressToName(0x0A000005u), "10.0.0.5");  // under way: not asked twice
    EXPECT_EQ(names.reverse[0x0A000005u], 1);
    EXPECT_EQ(PendingNameLookups(), 2u);
    loop.Advance(std::chrono::milliseconds(2499));
    EXPECT_TRUE(heard.empty());

    // A failure is remembered, but nobody is told of it.
    loop.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(heard, (std::vector<std::pair<Ipv4Value, std::string>>{{0x0A000005u, "alpha"}}));
    EXPECT_EQ(PendingNameLookups(), 0u);
    EXPECT_EQ(AddressToName(0x0A000005u), "alpha");
    EXPECT_EQ(AddressToName(0x0A000006u), "10.0.0.6");
    EXPECT_EQ(NameToAddress("alpha"), 0x0A000005u);  // what was shown is sent without asking
    EXPECT_EQ(names.reverse[0x0A000006u], 1);
    EXPECT_EQ(names.forward, 0);

    // Answers meant for an earlier service are dropped with its cache.
    AddressToName(0x0A000007u);
    test::FakeNameService other;
    UseNameService(&other);
    loop.Advance(std::chrono::seconds(3));
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_EQ(PendingNameLookups(), 0u);
    EXPECT_EQ(NameToAddress("alpha"), 0u);
}

TEST_F(AddressNames, OnlyATypedNameIsWaitedFor) {
    names.names = {{0x0A000007u, "werkbank"}};
    std::vector<bool> hook;
    SetNameWaitHook([&](bool waiting) { hook.push_back(waiting); });
    names.onWait = [&] { EXPECT_EQ(hook, std::vector<bool>{true}); };

    // Addresses, and names the cache knows, never wait.
    EXPECT_EQ(IsValidAddressText("10.0.0.7", true), 1);
    EXPECT_EQ(NameToAddress("werkbank"), 0u);
    EXPECT_EQ(names.forward, 0);
    EXPECT_EQ(ResolveAddress("werkbank"), 0x0A000007u);
    EXPECT_EQ(hook, (std::vector<bool>{true, false}));
    EXPECT_EQ(IsValidAddressText("werkbank", true), 1);
    EXPECT_EQ(NameToAddress("werkbank"), 0x0A000007u);
    EXPECT_EQ(names.forward, 1);
    // Short and hexadecimal forms are no names.
    EXPECT_EQ(ResolveAddress("10.7"), 0u);
    EXPECT_EQ(names.forward, 1);
    // Without resolution nothing is asked.
    SetNameResolution(false);
    EXPECT_EQ(ResolveAddress("anderswo"), 0u);
    EXPECT_EQ(AddressToName(0x0A000007u), "10.0.0.7");
    EXPECT_EQ(names.forward, 1);
    SetNameWaitHook(nullptr);
}

TEST_F(AddressNames, OverlongNameShowsDotted) {
    names.names[0x0A000005u] = std::string(257, 'n');
    EXPECT_EQ(AddressToName(0x0A000005u), "10.0.0.5");
    names.names[0x0A000006u] = std::string(256, 'n');
    EXPECT_EQ(AddressToName(0x0A000006u), std::string(256, 'n'));
}

}  // namespace
}  // namespace kaldex
