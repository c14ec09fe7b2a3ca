// The rules of typed values shared by the dialogs, the command line and the
// configuration file reader: phone numbers, numbers and lengths, and the
// 8-bit record texts.

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "config/records.h"
#include "config/text.h"
#include "config/value_rules.h"

namespace kaldex {
namespace {

// Every record and the wire hold 20 characters of phone number, the "s"
// included.
TEST(PhoneNumberRule, DigitsWithAFinalSAndAtMost20Characters) {
    // Twenty digits is the longest number that is accepted, so one digit more, 21 characters, must
    // be refused; with a final "s" only 19 digits fit.
    const std::string digits20(20, '7');
    struct Case {
        std::string text;
        bool valid;
    };
    // The pattern is one or more digits and then at most one lowercase "s", and a lone "s" also
    // passes. An uppercase S, an "s" inside the number, a second "s", blanks, letters and the
    // empty text are all refused.
    const Case cases[] = {
        {"0301234567", true},
        {digits20, true},
        {digits20 + "7", false},
        {"123s", true},
        {"s", true},
        {"0", true},
        {std::string(19, '1') + "s", true},  // 20 characters
        {std::string(20, '1') + "s", false},
        {std::string(40, '1') + "s", false},
        {"12s3", false},
        {"12S", false},
        {"", false},
        {"12a3", false},
        {"123ss", false},
        {"12 3", false},
        {"S", false},
    };
    // Streaming c.text names the failing case, because the loop alone would not show which row
    // broke.
    for (const Case& c : cases) EXPECT_EQ(IsValidPhoneNumber(c.text), c.valid) << c.text;
}

// The router's own number allows digits only, from 1 to 20 of them, so "123s" and "s" fail here
// although IsValidPhoneNumber takes them.
TEST(PhoneNumberRule, TheRoutersOwnNumberTakesNoS) {
    for (const char* good : {"0", "01234567890123456789"}) EXPECT_TRUE(IsValidOwnPhoneNumber(good)) << good;
    for (const char* bad : {"", "012345678901234567890", "12a3", "123s", "s"})
        EXPECT_FALSE(IsValidOwnPhoneNumber(bad)) << bad;
}

// On kLineFV64S the text must be exactly "0" or "1". "01" fails, so the check compares text and
// not numeric value. The other three line types take the long number "0191011" unchanged.
TEST(PhoneNumberRule, AFv64sLineHasOnlyTheChannels0And1) {
    for (const char* channel : {"0", "1"}) EXPECT_TRUE(FitsLineType(channel, kLineFV64S)) << channel;
    for (const char* other : {"2", "01", "1s", "0191011", ""}) EXPECT_FALSE(FitsLineType(other, kLineFV64S)) << other;
    for (std::uint8_t line : {kLineDialUp, kLineFVS01, kLineFVS02}) EXPECT_TRUE(FitsLineType("0191011", line));
}

// kInteger is expected for text that is not a whole number, and kPositive when ReadUnsigned meets
// a sign or an empty text.
const char kInteger[] = "Geben Sie bitte eine ganze Zahl ein.";
const char kPositive[] = "Geben Sie bitte eine positive ganze Zahl ein.";

// The range message is built with std::to_string, so the bounds LONG_MIN and LONG_MAX appear as
// their full decimal digits in the expected text.
std::string Range(long long low, long long high) {
    return "Geben Sie bitte eine ganze Zahl zwischen " + std::to_string(low) + " und " + std::to_string(high) + " ein.";
}

// Blanks around the number, a leading + or - and leading zeros are accepted, so "0032000" reads as
// 32000. A value outside the range of long, such as 2^63, gets the range message and not kInteger.
TEST(NumberRule, SignedNumbersWithinTheirRange) {
    struct Case {
        const char* typed;
        long minimum, maximum;
        std::string message;  // empty: taken
        long value;
    };
    const Case cases[] = {
        {" 70 ", 0, 32000, "", 70},
        {"-5", -10, 10, "", -5},
        {"+7", 0, 10, "", 7},
        {"0032000", 0, 32000, "", 32000},
        {"-9223372036854775808", LONG_MIN, 0, "", LONG_MIN},
        {"abc", 0, 32000, kInteger, 0},
        {"", 0, 32000, kInteger, 0},
        {"-", 0, 32000, kInteger, 0},
        {"4 2", 0, 32000, kInteger, 0},  // blanks only around the number
        {"12s", 0, 32000, kInteger, 0},
        {"40000", 0, 32000, Range(0, 32000), 0},
        {"-1", 0, 32000, Range(0, 32000), 0},
        {"99999999999999999999", 0, 32000, Range(0, 32000), 0},
        {"9223372036854775808", 0, LONG_MAX, Range(0, LONG_MAX), 0},
        {"-9223372036854775809", LONG_MIN, 0, Range(LONG_MIN, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // value starts as 1234 so the test can tell that a refused read leaves it untouched, while
        // an accepted read must overwrite it with c.value.
        long value = 1234;
        // An empty result means the text was taken, and otherwise the Refusal carries the message
        // to show.
        const auto refused = ReadInteger(c.typed, c.minimum, c.maximum, value);
        EXPECT_EQ(refused ? refused->Text() : "", c.message);
        EXPECT_EQ(value, c.message.empty() ? c.value : 1234);
    }
}

// ReadUnsigned refuses any sign, "+1" as well as "-1". "0" and "6" fall outside 1 to 5, and 2^64
// overflows but still gets the range message rather than kPositive.
TEST(NumberRule, UnsignedNumbersAndLengths) {
    struct Case {
        const char* typed;
        std::string message;  // empty: taken
        unsigned long value;
    };
    const Case cases[] = {
        {"5", "", 5},       {" 1 ", "", 1},        {"-1", kPositive, 0},  {"+1", kPositive, 0},
        {"", kPositive, 0}, {"0", Range(1, 5), 0}, {"6", Range(1, 5), 0}, {"18446744073709551616", Range(1, 5), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        unsigned long value = 3;
        const auto refused = ReadUnsigned(c.typed, 1, 5, value);
        EXPECT_EQ(refused ? refused->Text() : "", c.message);
        EXPECT_EQ(value, c.message.empty() ? c.value : 3u);
    }

    // CheckLength(length, maximum) refuses only when the length is greater than the maximum: 10 of
    // 10 passes, and 11 gets a message that names the maximum.
    EXPECT_FALSE(CheckLength(10, 10));
    ASSERT_TRUE(CheckLength(11, 10));
    EXPECT_EQ(CheckLength(11, 10)->Text(), "Geben Sie bitte nicht mehr als 10 Zeichen ein.");
}

TEST(RecordText, Latin1AndUtf8) {
    // ASCII bytes pass through unchanged, while each byte above 0x7F becomes a two-byte UTF-8
    // sequence.
    EXPECT_EQ(Latin1ToUtf8("M\xfcller \xa7 1"), "M\xc3\xbcller \xc2\xa7 1");
    struct Case {
        std::string utf8;
        std::string latin1;
        bool exact;
    };
    const Case cases[] = {
        {"b\xc3\xa4r/x", "b\xe4r/x", true},
        {"\xc3\xbf", "\xff", true},
        {"b\xe2\x82\xacr", "b?r", false},    // the euro sign is no Latin-1
        {"\xf0\x9f\x98\x80!", "?!", false},  // nor anything beyond 16 bits
        {"a\xff"
         "b",
         "a?b", false},          // no UTF-8
        {"a\xc3", "a?", false},  // cut short
        {"\xc3(", "?(", false},
    };
    // latin1 starts as "old" to prove that the output is replaced, not appended to. Each character
    // that cannot be mapped becomes one "?", whether it is a 4-byte sequence, a stray byte or a
    // cut-short sequence, and the result is true only when none was needed.
    for (const Case& c : cases) {
        std::string latin1 = "old";
        EXPECT_EQ(Utf8ToLatin1(c.utf8, latin1), c.exact) << c.utf8;
        EXPECT_EQ(latin1, c.latin1) << c.utf8;
    }
}

// A netmask describes a network: its ones stand together at the front, and
// it has some ones and some zeros. One table of masks with the message each
// gets (none: taken).
TEST(NetmaskRule, ContiguousAndNeitherAllNorNone) {
    const std::string gaps = "ist ungültig: ihre Einsen müssen lückenlos vorne stehen, wie in 255.255.255.0.";
    const std::string none = "ist ungültig: 0.0.0.0 und 255.255.255.255 beschreiben kein Netz.";
    const struct {
        const char* mask;
        std::string message;
    } cases[] = {
        {"255.255.255.0", ""},
        {"255.0.0.0", ""},
        {"128.0.0.0", ""},
        {"255.255.255.252", ""},
        {"255.255.255.254", ""},
        {"255.255.254.0", ""},
        {"255.0.255.0", "Die Netzmaske 255.0.255.0 " + gaps},
        {"0.255.255.255", "Die Netzmaske 0.255.255.255 " + gaps},
        {"255.255.255.1", "Die Netzmaske 255.255.255.1 " + gaps},
        {"255.254.255.0", "Die Netzmaske 255.254.255.0 " + gaps},
        {"0.0.0.0", "Die Netzmaske 0.0.0.0 " + none},
        {"255.255.255.255", "Die Netzmaske 255.255.255.255 " + none},
        {"255.0.0", "Die angegebene IP-Addresse oder Netzmaske ist ungültig!"},
        {"255.255.255.0x", "Die angegebene IP-Addresse oder Netzmaske ist ungültig!"},
        {"garbage", "Die angegebene IP-Addresse oder Netzmaske ist ungültig!"},
    };
    for (const auto& c : cases) {
        // CheckNetmask takes the mask as text, so the parse failures above come from this same
        // call.
        const std::optional<Refusal> refusal = CheckNetmask(c.mask);
        EXPECT_EQ(refusal ? refusal->Text() : std::string(), c.message) << c.mask;
    }
}

// Addresses no router can have, whatever the netmask, and those a netmask
// makes the network's own. Netmask 0: none known.
TEST(RouterAddressRule, RefusesWhatNoRouterCanHave) {
    // CheckRouterAddress takes numeric values, so DottedValue converts each dotted text first.
    const auto dotted = [](const char* text) { return DottedValue(text); };
    const struct {
        const char* address;
        const char* netmask;
        std::string message;
    } cases[] = {
        {"192.168.1.1", "255.255.255.0", ""},
        {"10.0.0.0", "0.0.0.0", ""},  // no netmask known: a host of some wider network
        {"10.0.1.0", "255.255.0.0", ""},
        {"10.0.0.1", "255.255.255.254", ""},  // a point-to-point pair has no broadcast
        {"127.0.10.2", "255.255.255.0", ""},
        {"223.255.255.254", "0.0.0.0", ""},
        {"0.0.0.0", "0.0.0.0", "Die Adresse 0.0.0.0 kann kein Router haben."},
        {"255.255.255.255", "0.0.0.0",
         "Die Adresse 255.255.255.255 ist eine Rundsendeadresse; kein Router kann sie haben."},
        {"224.0.0.1", "0.0.0.0", "Die Adresse 224.0.0.1 ist eine Multicast-Adresse; kein Router kann sie haben."},
        {"239.255.255.255", "255.255.255.0",
         "Die Adresse 239.255.255.255 ist eine Multicast-Adresse; kein Router kann sie haben."},
        {"240.0.0.1", "0.0.0.0",
         "Die Adresse 240.0.0.1 liegt im reservierten Bereich ab 240.0.0.0; kein Router kann sie haben."},
        {"192.168.1.0", "255.255.255.0",
         "Die Adresse 192.168.1.0 ist die Adresse des Netzes selbst (Netzmaske 255.255.255.0); kein Router kann sie "
         "haben."},
        {"192.168.1.255", "255.255.255.0",
         "Die Adresse 192.168.1.255 ist die Rundsendeadresse ihres Netzes (Netzmaske 255.255.255.0); kein Router "
         "kann sie haben."},
        {"10.0.255.255", "255.255.0.0",
         "Die Adresse 10.0.255.255 ist die Rundsendeadresse ihres Netzes (Netzmaske 255.255.0.0); kein Router kann "
         "sie haben."},
        // The loopback network is 127/8 whatever the netmask.
        {"127.255.255.255", "0.0.0.0",
         "Die Adresse 127.255.255.255 ist die Rundsendeadresse ihres Netzes (Netzmaske 255.0.0.0); kein Router kann "
         "sie haben."},
        {"127.0.0.0", "255.255.255.0",
         "Die Adresse 127.0.0.0 ist die Adresse des Netzes selbst (Netzmaske 255.0.0.0); kein Router kann sie "
         "haben."},
    };
    for (const auto& c : cases) {
        // Both texts are converted here, and the failure output names the address and the mask so
        // that the failing pair is clear.
        const std::optional<Refusal> refusal = CheckRouterAddress(dotted(c.address), dotted(c.netmask));
        EXPECT_EQ(refusal ? refusal->Text() : std::string(), c.message) << c.address << " / " << c.netmask;
    }
}

}  // namespace
}  // namespace kaldex
