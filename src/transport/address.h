#pragma once
// Address text <-> value conversions. Every address the tool shows or reads
// goes through here, so that the name cache and the strict parser apply
// everywhere alike.
//
// Names never hold up the event loop: AddressToName answers from the cache
// or with the dotted text at once, and starts a lookup whose answer is
// reported to the name watchers when it comes. Only where a typed name must
// be checked before anything else can go on (an address field, a file being
// read, a router named on the command line) does ResolveAddress wait for
// the name service, never longer than kNameWait.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kaldex {

// IPv4 address in host order, first dotted octet most significant.
// 0 doubles as "no address".
using Ipv4Value = std::uint32_t;

// How long a lookup may take before the address stands for itself.
inline constexpr std::chrono::milliseconds kNameWait{3000};
// How long a failed lookup is remembered before the name service is asked again.
inline constexpr std::chrono::seconds kFailedNameMemory{60};
// Names of addresses, and names that failed, the cache keeps; the oldest go
// first. Addresses of names found are kept for the process.
inline constexpr std::size_t kNameCacheSize = 4096;

// The platform's name service, replaceable for tests.
class NameService {
public:
    using NameReply = std::function<void(std::optional<std::string> name)>;

    virtual ~NameService() = default;
    // Reverse lookup. The reply comes once: the name, or nothing when the
    // service has none or gave none within kNameWait. It may come before
    // LookUpName returns (an answer from the hosts file), otherwise from the
    // event loop.
    virtual void LookUpName(Ipv4Value address, NameReply reply) = 0;
    // Forward lookup that waits at most `limit` for the answer: the first
    // address, or nothing.
    virtual std::optional<Ipv4Value> WaitForAddress(const std::string& name, std::chrono::milliseconds limit) = 0;
    // The clock failed lookups expire by.
    virtual std::chrono::steady_clock::time_point Now() const { return std::chrono::steady_clock::now(); }
};

// Name resolution switch (setting NameResolve). Off at start.
void SetNameResolution(bool on);
bool NameResolution();

// Replaces the name service (nullptr: none; names then never come) and
// empties the name cache; answers still on their way are dropped.
void UseNameService(NameService* service);
NameService* CurrentNameService();

// A name that has come for an address that was shown dotted meanwhile.
struct ResolvedName {
    Ipv4Value address = 0;
    std::string name;
};

// Hears of every name that arrives after AddressToName answered dotted for
// it, on the event loop, until it goes.
class NameWatch {
public:
    NameWatch() = default;
    explicit NameWatch(std::function<void(const ResolvedName&)> onName);
    ~NameWatch();
    NameWatch(NameWatch&& other) noexcept;
    NameWatch& operator=(NameWatch&& other) noexcept;
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;

private:
    std::size_t id_ = 0;
};

// Called with true before ResolveAddress waits for the name service and with
// false after (the window shows the busy cursor meanwhile); empty for none.
void SetNameWaitHook(std::function<void(bool waiting)> hook);

// Reverse lookups under way.
std::size_t PendingNameLookups();

std::string FormatDotted(Ipv4Value value);
// The cached name of the address, else its dotted text; with resolution on
// and nothing cached, a lookup starts.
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
// The address a text names, without waiting: a dotted quad, or (resolution
// on) a name the cache knows. What is sent to a router is encoded this way;
// every name in a field was either shown from the cache or checked by
// ResolveAddress.
Ipv4Value NameToAddress(std::string_view text);
// As NameToAddress, but a name the cache does not know is asked for,
// waiting at most kNameWait; the answer, found or not, is cached.
Ipv4Value ResolveAddress(std::string_view text);
// With names allowed, a name is resolved (ResolveAddress).
int IsValidAddressText(std::string_view text, bool allowNames);

// Under the host mask a match value stands for one host and may be given as
// a host name; under any other mask it is a dotted quad.
inline constexpr Ipv4Value kHostMask = 0xFFFFFFFFu;
// 1 when the mask text is the dotted host mask.
int IsHostMask(std::string_view maskText);
// Without waiting (NameToAddress); ResolveMatchValue may wait (ResolveAddress).
Ipv4Value MatchValue(std::string_view matchText, Ipv4Value mask);
Ipv4Value ResolveMatchValue(std::string_view matchText, Ipv4Value mask);
// The value has no bit set where the mask has none.
bool FitsMask(Ipv4Value value, Ipv4Value mask);

// Longest name the cache keeps; longer answers are shown dotted.
inline constexpr std::size_t kMaxHostNameLength = 256;

}  // namespace kaldex
