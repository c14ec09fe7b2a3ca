#pragma once
// Address text <-> value conversions. Every address the tool shows or reads
// goes through here, so that the name cache and the strict parser apply
// everywhere alike.

#include <cstdint>
#include <string>
#include <string_view>

namespace kaldex {

// IPv4 address in host order, first dotted octet most significant.
// 0 doubles as "no address".
using Ipv4Value = std::uint32_t;

// The platform's name service, replaceable for tests.
class NameService {
public:
    virtual ~NameService() = default;
    // Reverse lookup; false when the service has no name for the address.
    virtual bool NameOf(Ipv4Value address, std::string& name) = 0;
    // Forward lookup; false when nothing is found. First address only.
    virtual bool AddressOf(const std::string& name, Ipv4Value& address) = 0;
};

// The system resolver (gethostbyaddr / gethostbyname).
NameService& SystemNameService();

// Name resolution switch (setting NameResolve). Off at start.
void SetNameResolution(bool on);
bool NameResolution();

// Replaces the name service (nullptr restores the system one) and empties the
// name cache, so that tests start from a known state.
void UseNameService(NameService* service);

std::string FormatDotted(Ipv4Value value);
std::string AddressToName(Ipv4Value value);

// What may follow the fourth number of a dotted quad.
enum class DottedTail {
    None,     // nothing: the text is the address
    Ignored,  // anything, unread (an address typed by hand is read this way)
};

// Four decimal numbers below 256, blanks allowed before each, the first
// three followed by "."; 1 and the value, else 0 (and the value 0).
int ParseDotted(std::string_view text, Ipv4Value* value = nullptr, DottedTail tail = DottedTail::None);
Ipv4Value DottedValue(std::string_view text);
Ipv4Value NameToAddress(std::string_view text);
int IsValidAddressText(std::string_view text, bool allowNames);

// Under the host mask a match value stands for one host and may be given as
// a host name; under any other mask it is a dotted quad.
inline constexpr Ipv4Value kHostMask = 0xFFFFFFFFu;
// 1 when the mask text is the dotted host mask.
int IsHostMask(std::string_view maskText);
Ipv4Value MatchValue(std::string_view matchText, Ipv4Value mask);
// The value has no bit set where the mask has none.
bool FitsMask(Ipv4Value value, Ipv4Value mask);

// Longest name the cache keeps; longer answers are shown dotted.
inline constexpr std::size_t kMaxHostNameLength = 256;

}  // namespace kaldex
