#pragma once
// What a value typed into a field, given on the command line or read from a
// configuration file must be, and the message that refuses it. The dialogs
// read their fields and show the refusal; the rules are here, once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/messages.h"
#include "transport/address.h"

namespace kaldex {

// A refused value: the message to show, with its inserts.
struct Refusal {
    MessageId message;
    std::vector<FormatArg> args;

    std::string Text() const { return FormatText(MessageText(message), args); }
    bool operator==(const Refusal&) const = default;
};

// A partner's number: one to 20 characters, as many as every record and
// the wire hold, of decimal digits; the last may be a lower-case "s".
bool IsValidPhoneNumber(std::string_view text);

// On a FV64S line the partner is one of its two fixed channels, "0" or "1";
// other line types take any number.
bool FitsLineType(std::string_view phoneNumber, std::uint8_t lineType);

// The router's own number: one to 20 decimal digits (the "s" of a
// partner's number has no meaning here).
bool IsValidOwnPhoneNumber(std::string_view text);

// A decimal number with an optional sign, blanks around it allowed, from
// minimum to maximum. Refused with the number message, or when out of
// range (however long) with the range message.
std::optional<Refusal> ReadInteger(std::string_view text, long minimum, long maximum, long& value);

// The same without a sign, refused with the positive-number message.
std::optional<Refusal> ReadUnsigned(std::string_view text, unsigned long minimum, unsigned long maximum,
                                    unsigned long& value);

// A text of at most maxChars characters; else the length message.
std::optional<Refusal> CheckLength(std::size_t characters, std::size_t maxChars);

// A netmask: a dotted quad whose ones stand together at the front, neither
// 0.0.0.0 nor 255.255.255.255 (neither describes a network a router can
// serve). A text that is no dotted quad is refused with the address message.
bool IsContiguousNetmask(Ipv4Value mask);
std::optional<Refusal> CheckNetmask(std::string_view text);

// An address no router can have: 0.0.0.0, the limited broadcast, multicast,
// the reserved range from 240.0.0.0, the loopback network's own address and
// broadcast, and, under a netmask (0: none known), the network's own address
// and its broadcast.
std::optional<Refusal> CheckRouterAddress(Ipv4Value address, Ipv4Value netmask);

}  // namespace kaldex
