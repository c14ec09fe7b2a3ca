/*
 * Checks typed values and reports why one is refused. Phone numbers are tested for length, digits
 * and an optional trailing 's'. Signed and unsigned integers are parsed digit by digit with an
 * overflow check, then compared with the caller's range. Netmasks and router addresses are tested
 * with bit operations. Each check gives nullopt on acceptance or a Refusal with its MessageId and
 * inserts, and the integer readers write value only on acceptance.
 */
#include "config/value_rules.h"

#include <limits>

#include "config/records.h"

namespace kaldex {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!IsDigit(c)) return false;
    return true;
}

// Blanks on either side of a number are no part of it.
std::string_view NumberText(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// The digits' value; false when it does not fit.
bool DigitsValue(std::string_view digits, unsigned long long& value) {
    constexpr unsigned long long kMax = std::numeric_limits<unsigned long long>::max();
    value = 0;
    for (char c : digits) {
        const auto digit = static_cast<unsigned long long>(c - '0');
        // value * 10 + digit fits only while value <= (max - digit) / 10; in 8-bit terms with max
        // 255 and digit 6, value 24 passes (246) and 25 fails (256).
        if (value > (kMax - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

Refusal RangeRefusal(long long minimum, long long maximum) { return {MessageId::IntegerRange, {minimum, maximum}}; }

}  // namespace

bool IsValidPhoneNumber(std::string_view text) {
    if (text.empty() || text.size() > kPhoneNumberWidth) return false;
    // One trailing 's' is dropped before the digit check, so "s" alone is accepted and "123s" is
    // checked as "123"; the length test above still counts the 's'.
    if (text.back() == 's') text.remove_suffix(1);
    return text.empty() || AllDigits(text);
}

bool FitsLineType(std::string_view phoneNumber, std::uint8_t lineType) {
    return lineType != kLineFV64S || phoneNumber == "0" || phoneNumber == "1";
}

bool IsValidOwnPhoneNumber(std::string_view text) { return text.size() <= kPhoneNumberWidth && AllDigits(text); }

std::optional<Refusal> ReadInteger(std::string_view text, long minimum, long maximum, long& value) {
    text = NumberText(text);
    // A '+' is skipped like a '-' but leaves negative false; a blank between the sign and the
    // digits makes AllDigits fail.
    const bool negative = !text.empty() && text.front() == '-';
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    if (!AllDigits(digits)) return Refusal{MessageId::Integer, {}};
    unsigned long long magnitude = 0;
    // The negative side may go one past LONG_MAX, so the magnitude of LONG_MIN is accepted here.
    constexpr auto kLongMax = static_cast<unsigned long long>(std::numeric_limits<long>::max());
    // Beyond long in either direction is out of any range given here.
    if (!DigitsValue(digits, magnitude) || magnitude > kLongMax + (negative ? 1 : 0))
        return RangeRefusal(minimum, maximum);
    // The subtraction is done in unsigned arithmetic and then converted to long, so LONG_MIN's
    // magnitude comes out as LONG_MIN without negating a signed value.
    const long number = negative ? static_cast<long>(0 - magnitude) : static_cast<long>(magnitude);
    if (number < minimum || number > maximum) return RangeRefusal(minimum, maximum);
    value = number;
    return std::nullopt;
}

std::optional<Refusal> ReadUnsigned(std::string_view text, unsigned long minimum, unsigned long maximum,
                                    unsigned long& value) {
    text = NumberText(text);
    if (!AllDigits(text)) return Refusal{MessageId::PositiveInteger, {}};
    unsigned long long number = 0;
    // A number too large for unsigned long long and one outside the range both get the range
    // message.
    if (!DigitsValue(text, number) || number < minimum || number > maximum)
        return RangeRefusal(static_cast<long long>(minimum), static_cast<long long>(maximum));
    value = static_cast<unsigned long>(number);
    return std::nullopt;
}

std::optional<Refusal> CheckLength(std::size_t characters, std::size_t maxChars) {
    if (characters <= maxChars) return std::nullopt;
    return Refusal{MessageId::TooManyCharacters, {static_cast<long long>(maxChars)}};
}

bool IsContiguousNetmask(Ipv4Value mask) {
    // The zeros of a contiguous mask are one run at the end: adding the
    // lowest one bit carries through all the ones.
    const Ipv4Value inverted = ~mask;
    return (inverted & (inverted + 1)) == 0;
}

std::optional<Refusal> CheckNetmask(std::string_view text) {
    Ipv4Value mask = 0;
    if (!ParseDotted(text, &mask)) return Refusal{MessageId::InvalidAddress, {}};
    const std::string dotted = FormatDotted(mask);
    if (mask == 0 || mask == kHostMask) return Refusal{MessageId::NetmaskNoNetwork, {dotted}};
    if (!IsContiguousNetmask(mask)) return Refusal{MessageId::NetmaskNotContiguous, {dotted}};
    return std::nullopt;
}

std::optional<Refusal> CheckRouterAddress(Ipv4Value address, Ipv4Value netmask) {
    constexpr Ipv4Value kLoopbackMask = 0xFF000000u;
    constexpr Ipv4Value kLoopbackNetwork = 0x7F000000u;
    const std::string dotted = FormatDotted(address);
    if (address == 0) return Refusal{MessageId::RouterAddressZero, {}};
    if (address == 0xFFFFFFFFu) return Refusal{MessageId::RouterAddressBroadcast, {dotted}};
    if ((address & 0xF0000000u) == 0xE0000000u) return Refusal{MessageId::RouterAddressMulticast, {dotted}};
    if ((address & 0xF0000000u) == 0xF0000000u) return Refusal{MessageId::RouterAddressReserved, {dotted}};
    // The loopback network is 127/8 whatever the netmask says.
    if ((address & kLoopbackMask) == kLoopbackNetwork) netmask = kLoopbackMask;
    // A host mask has no network address nor broadcast of its own; a mask
    // with gaps is refused by its own rule.
    if (netmask == 0 || netmask == kHostMask || netmask == 0xFFFFFFFEu || !IsContiguousNetmask(netmask))
        return std::nullopt;
    if ((address & ~netmask) == 0) return Refusal{MessageId::RouterAddressNetwork, {dotted, FormatDotted(netmask)}};
    if ((address & ~netmask) == ~netmask)
        return Refusal{MessageId::RouterAddressNetworkBroadcast, {dotted, FormatDotted(netmask)}};
    return std::nullopt;
}

}  // namespace kaldex
