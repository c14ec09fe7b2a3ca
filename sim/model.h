#pragma once
// What a simulated router keeps in its flash memory: its own settings and its
// three tables. Tables are sparse: a deletion empties its index and later
// entries keep theirs, so a table is a vector of optional entries whose size
// is the highest used index + 1 (trailing empties are trimmed).
//
// Texts are byte strings in the workstation's 8-bit character set, as on the
// wire; the state files hold them as UTF-8.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kaldex::sim {

using Address = std::uint32_t;  // host order, first dotted octet most significant
using HardwareAddress = std::array<std::uint8_t, 6>;

inline constexpr std::size_t kTargetLimit = 30;
inline constexpr std::size_t kLeasedTargetLimit = 1;
inline constexpr std::size_t kRouteLimit = 64;
inline constexpr std::size_t kFilterLimit = 64;  // 63 rules and the default rule

inline constexpr std::size_t kPhoneWidth = 20;
inline constexpr std::size_t kFirmwareWidth = 10;
inline constexpr std::size_t kPasswordWidth = 10;
inline constexpr std::size_t kTargetPasswordWidth = 40;
inline constexpr std::size_t kLayer3Size = 13;

// Numbered replies a router keeps outstanding to one workstation at most.
inline constexpr int kMaxOutstanding = 8;

// Layer-2 and layer-3 type codes as the router carries them.
inline constexpr std::uint8_t kX75 = 1;
inline constexpr std::uint8_t kHdlc = 2;
inline constexpr std::uint8_t kPpp = 255;
inline constexpr std::uint8_t kT70nl = 1;
inline constexpr std::uint8_t kNullLayer3 = 4;

struct Target {
    Address partner = 0;
    std::string phone;
    std::uint8_t layer2Type = kPpp;
    std::uint16_t blocksize = 0;
    std::uint8_t addrA = 0;
    std::uint8_t addrB = 0;
    std::uint8_t modulo = 0;
    std::uint8_t windowsize = 0;
    std::uint8_t layer3Type = kPpp;
    // The layer-3 parameter block as the workstation lays it out in memory
    // (16-bit values low byte first), which is also the firmware image's order.
    std::array<std::uint8_t, kLayer3Size> layer3{};
    std::uint16_t timeout = 70;
    std::uint8_t manualOnly = 0;
    std::uint8_t bundling = 0;
    std::uint8_t compression = 0;
    // The 40-byte fields without their trailing NULs; an inner NUL separates
    // user id and password.
    std::string senderPassword;
    std::string receiverPassword;

    friend bool operator==(const Target&, const Target&) = default;
};

struct Route {
    Address netmask = 0;
    Address match = 0;
    Address gateway = 0;
    friend bool operator==(const Route&, const Route&) = default;
};

struct Filter {
    Address sendMask = 0;
    Address sendMatch = 0;
    Address receiveMask = 0;
    Address receiveMatch = 0;
    std::uint8_t protocol = 0;
    std::uint8_t action = 1;
    std::uint16_t port = 0;
    friend bool operator==(const Filter&, const Filter&) = default;
};

template <class T>
using Table = std::vector<std::optional<T>>;

struct RouterFlash {
    std::string name;  // a label for people; not on the wire
    HardwareAddress hardware{};
    Address address = 0;
    Address netmask = 0xFF000000u;
    std::string phone;
    std::uint8_t dChannel = 1;  // nonzero DSS1, 0 1TR6
    std::uint8_t lineType = 0;  // 0 dial-up, 1..3 leased lines
    std::string firmware;
    std::string password;
    Address exclusive = 0;  // the only workstation allowed; 0 none
    Table<Target> targets;
    Table<Route> routes;
    Table<Filter> filters;
    // How the firmware sends, not a setting the workstation sees: 1 keeps
    // only the newest numbered reply outstanding and drops it at the next
    // request; up to kMaxOutstanding keeps each until it is acknowledged,
    // repeated on its own timer, as a router is free to.
    int outstanding = 1;

    friend bool operator==(const RouterFlash&, const RouterFlash&) = default;

    std::size_t TargetCapacity() const { return lineType == 0 ? kTargetLimit : kLeasedTargetLimit; }
};

// Removes empty entries at the end, so that size() is the highest used index + 1.
template <class T>
void TrimTable(Table<T>& table) {
    while (!table.empty() && !table.back()) table.pop_back();
}

// Stores (or, with nullopt, deletes) the entry at an index.
template <class T>
void PutEntry(Table<T>& table, std::size_t index, std::optional<T> entry) {
    if (entry) {
        if (table.size() <= index) table.resize(index + 1);
        table[index] = std::move(entry);
    } else if (index < table.size()) {
        table[index].reset();
    }
    TrimTable(table);
}

// The n-th entry that is present (0-based), or null.
template <class T>
const T* NthPresent(const Table<T>& table, std::size_t n, std::size_t* index = nullptr) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!table[i]) continue;
        if (n-- == 0) {
            if (index != nullptr) *index = i;
            return &*table[i];
        }
    }
    return nullptr;
}

// Dotted text; parsing returns false for anything but four decimal octets.
std::string Dotted(Address address);
bool ParseAddress(std::string_view text, Address& address);
std::string HardwareText(const HardwareAddress& hardware);  // "00-80-12-4e-00-01"
bool ParseHardware(std::string_view text, HardwareAddress& hardware);

// 8-bit texts to and from UTF-8 (characters beyond U+00FF become '?').
std::string Latin1ToUtf8(std::string_view text);
std::string Utf8ToLatin1(std::string_view text);

// Cuts a text at its first NUL and to a width.
std::string FieldText(std::string_view text, std::size_t width);

}  // namespace kaldex::sim
