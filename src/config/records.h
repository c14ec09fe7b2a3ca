#pragma once
// The records of one router's configuration and the two kinds of link-protocol
// definition they refer to. All records are trivially copyable and are
// allocated zero-filled, so "all fields zero" is a valid empty record.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "config/record_list.h"

namespace kaldex {

// Text widths in characters; storage is one more for the NUL.
constexpr std::size_t kHostNameWidth = 256;
constexpr std::size_t kAddressTextWidth = 256;  // addresses, netmasks, match values
constexpr std::size_t kPhoneNumberWidth = 20;
constexpr std::size_t kTargetPasswordWidth = 40;
constexpr std::size_t kProtocolNameWidth = 11;
constexpr std::size_t kFirmwareVersionWidth = 9;
constexpr std::size_t kRouterPasswordWidth = 12;

constexpr std::size_t kLayer3ParamsSize = 14;
constexpr std::size_t kAccountingCounterCount = 7;

// Table limits of the router.
constexpr std::size_t kMaxTargets = 30;
constexpr std::size_t kMaxTargetsLeasedLine = 1;
constexpr std::size_t kMaxRoutes = 64;
constexpr std::size_t kMaxFilterRules = 63;
constexpr std::size_t kMaxFilterEntries = kMaxFilterRules + 1;  // plus the default rule
constexpr std::size_t kMaxProtocolDefinitions = 20;

// `base` codes; the router carries them as the layer-2/layer-3 type.
constexpr std::int32_t kLayer2BaseX75 = 1;
constexpr std::int32_t kLayer2BaseHdlc = 2;
constexpr std::int32_t kLayer2BasePpp = 255;
constexpr std::int32_t kLayer3BaseNull = 4;
constexpr std::int32_t kLayer3BaseT70nl = 1;
constexpr std::int32_t kLayer3BasePpp = 255;

// Both tables keep "ppp" at this index; the connection dialog depends on it.
constexpr std::size_t kPppProtocolIndex = 2;

constexpr std::int32_t kFilterReject = 0;
constexpr std::int32_t kFilterAccept = 1;
constexpr std::int32_t kIpProtocolTcp = 6;
constexpr std::int32_t kIpProtocolUdp = 17;

// The layer-2 parameter block, as a router reports it for a target.
struct Layer2Params {
    std::uint16_t blocksize;
    std::uint8_t addr_a;
    std::uint8_t addr_b;
    std::uint8_t modulo;
    std::uint8_t windowsize;

    friend bool operator==(const Layer2Params&, const Layer2Params&) = default;
};

struct Layer2Protocol {
    char name[kProtocolNameWidth + 1];
    std::int32_t base;
    std::uint16_t blocksize;
    std::uint8_t addr_a;
    std::uint8_t addr_b;
    std::uint8_t modulo;
    std::uint8_t windowsize;

    Layer2Params Block() const { return {blocksize, addr_a, addr_b, modulo, windowsize}; }
};

struct Layer3Protocol {
    char name[kProtocolNameWidth + 1];
    std::int32_t base;
    std::uint8_t params[kLayer3ParamsSize];
};

struct ConnectionTarget {
    char hostName[kHostNameWidth + 1];
    char phoneNumber[kPhoneNumberWidth + 1];
    std::int32_t addDefaultRoute;
    std::int32_t layer2Type;
    const Layer2Protocol* layer2;  // null: the router's block has no definition
    Layer2Params layer2Params;
    std::int32_t layer3Type;
    const Layer3Protocol* layer3;
    std::uint8_t layer3Params[kLayer3ParamsSize];
    char senderPassword[kTargetPasswordWidth + 1];
    char receiverPassword[kTargetPasswordWidth + 1];
    std::int32_t timeout;
    std::int32_t manualOnly;
    std::int32_t bundling;
    std::int32_t compression;
    std::uint32_t accounting[kAccountingCounterCount];
    std::uint16_t slot;
};

struct RouteEntry {
    char netmask[kAddressTextWidth + 1];
    char match[kAddressTextWidth + 1];
    char gateway[kHostNameWidth + 1];
    std::uint16_t slot;
};

struct FilterEntry {
    char sendMask[kAddressTextWidth + 1];
    char sendMatch[kAddressTextWidth + 1];
    char receiveMask[kAddressTextWidth + 1];
    char receiveMatch[kAddressTextWidth + 1];
    std::int32_t protocol;  // 0 with port 0: all services
    std::int32_t port;
    std::int32_t action;  // kFilterAccept / kFilterReject
    std::uint16_t slot;
};

// Line types of RouterSettings::lineType.
constexpr std::uint8_t kLineDialUp = 0;
constexpr std::uint8_t kLineFV64S = 1;
constexpr std::uint8_t kLineFVS01 = 2;
constexpr std::uint8_t kLineFVS02 = 3;

// RouterSettings::dChannel; any nonzero value means DSS1.
constexpr std::uint8_t kDChannel1TR6 = 0;
constexpr std::uint8_t kDChannelDss1 = 1;
constexpr std::uint8_t kDChannelNotLoggedIn = 255;  // opened without a log-in exchange

struct RouterSettings {
    char address[kAddressTextWidth + 1];
    char netmask[kAddressTextWidth + 1];
    char phoneNumber[kPhoneNumberWidth + 1];
    std::uint8_t dChannel;
    char firmwareVersion[kFirmwareVersionWidth + 1];
    std::uint8_t lineType;
    char password[kRouterPasswordWidth + 1];
    std::int32_t exclusive;
};

// The five operating modes the user chooses from; each fixes dChannel and
// lineType together.
enum class OperatingMode : int {
    k1TR6 = 0,
    kDss1 = 1,
    kFV64S = 2,
    kFVS01 = 3,
    kFVS02 = 4,
};
constexpr int kOperatingModeCount = 5;

// "1TR6", "DSS1", "Digital FV64S", "Digital FVS01", "Digital FVS02".
std::string_view OperatingModeName(OperatingMode mode);
OperatingMode OperatingModeOf(const RouterSettings& settings);
// Leased-line modes take the D-channel protocol of the firmware in use.
void ApplyOperatingMode(RouterSettings& settings, OperatingMode mode, std::uint8_t leasedDChannel = kDChannelDss1);

// A leased-line router accepts a single connection target.
std::size_t TargetLimit(const RouterSettings& settings);

static_assert(sizeof(Layer2Params) == 6);
static_assert(std::is_trivially_copyable_v<Layer2Protocol> && std::is_trivial_v<Layer2Protocol>);
static_assert(std::is_trivially_copyable_v<Layer3Protocol> && std::is_trivial_v<Layer3Protocol>);
static_assert(std::is_trivially_copyable_v<ConnectionTarget> && std::is_trivial_v<ConnectionTarget>);
static_assert(std::is_trivially_copyable_v<RouteEntry> && std::is_trivial_v<RouteEntry>);
static_assert(std::is_trivially_copyable_v<FilterEntry> && std::is_trivial_v<FilterEntry>);
static_assert(std::is_trivially_copyable_v<RouterSettings> && std::is_trivial_v<RouterSettings>);

// Per-type list operations. Compare ignores slot (and, for targets, the
// accounting counters, addDefaultRoute and the raw parameter blocks) so that
// a write sends only real changes.
int CompareTargets(const ConnectionTarget& a, const ConnectionTarget& b);
ConnectionTarget* CloneTarget(const ConnectionTarget& record);
void ReleaseTarget(ConnectionTarget* record);

int CompareRoutes(const RouteEntry& a, const RouteEntry& b);
RouteEntry* CloneRoute(const RouteEntry& record);
void ReleaseRoute(RouteEntry* record);

int CompareFilters(const FilterEntry& a, const FilterEntry& b);
FilterEntry* CloneFilter(const FilterEntry& record);
void ReleaseFilter(FilterEntry* record);

using TargetList = RecordList<ConnectionTarget>;
using RouteList = RecordList<RouteEntry>;
using FilterList = RecordList<FilterEntry>;

const RecordListOps<ConnectionTarget>& TargetListOps();
const RecordListOps<RouteEntry>& RouteListOps();
const RecordListOps<FilterEntry>& FilterListOps();

TargetList MakeTargetList();
RouteList MakeRouteList();
FilterList MakeFilterList();

// Reference records of the default filter rule.
const FilterEntry& DefaultAcceptFilter();
const FilterEntry& DefaultRejectFilter();

// Makes the list end with a default rule: unless its last record equals one
// of the reference records, appends a copy of default-accept whose slot is
// the count before appending. Returns whether it appended.
bool EnsureDefaultFilter(FilterList& filters);

// Appends the route 0.0.0.0/0.0.0.0 through the target's hostName.
void AppendDefaultRoute(RouteList& routes, const ConnectionTarget& target);

// What the connection dialog starts with for a new target: "0.0.0.1",
// "0191011", ppp on both layers, timeout 70, default route wanted.
ConnectionTarget MakeDefaultTarget();

}  // namespace kaldex
