/*
 * Supplies the per-type operations that let RecordList handle targets, routes and filters. Each
 * Compare checks only the fields a write cares about, each Clone copies into a freshly allocated
 * record, and each Release frees it. These are bundled into one static operations table per type,
 * which the Make...List factories pass to new lists. The file also maps operating modes to and
 * from the dChannel/lineType pair and builds default targets, routes and filter rules.
 */
#include "config/records.h"

#include "config/protocol_tables.h"
#include "config/text.h"
#include "transport/memory.h"

namespace kaldex {

namespace {

// Plain assignment copies every byte of the trivially copyable record, slot and pointers included.
template <class T>
T* CloneRecord(const T& record) {
    T* copy = AllocateRecord<T>();
    *copy = record;
    return copy;
}

// protocol and port stay 0, which the FilterEntry field comment defines as all services.
FilterEntry MakeDefaultFilter(std::int32_t action) {
    FilterEntry entry{};
    CopyText(entry.sendMask, "0.0.0.0");
    CopyText(entry.sendMatch, "0.0.0.0");
    CopyText(entry.receiveMask, "0.0.0.0");
    CopyText(entry.receiveMatch, "0.0.0.0");
    entry.action = action;
    return entry;
}

}  // namespace

// --- operating modes ---------------------------------------------------------

std::string_view OperatingModeName(OperatingMode mode) {
    switch (mode) {
    case OperatingMode::k1TR6: return "1TR6";
    case OperatingMode::kDss1: return "DSS1";
    case OperatingMode::kFV64S: return "Digital FV64S";
    case OperatingMode::kFVS01: return "Digital FVS01";
    case OperatingMode::kFVS02: return "Digital FVS02";
    }
    // An enum value outside the five modes yields an empty name.
    return {};
}

OperatingMode OperatingModeOf(const RouterSettings& settings) {
    switch (settings.lineType) {
    case kLineFV64S: return OperatingMode::kFV64S;
    case kLineFVS01: return OperatingMode::kFVS01;
    case kLineFVS02: return OperatingMode::kFVS02;
    // Any lineType other than the three leased types counts as dial-up. Then any nonzero dChannel,
    // including kDChannelNotLoggedIn (255), reads as DSS1.
    default: return settings.dChannel != 0 ? OperatingMode::kDss1 : OperatingMode::k1TR6;
    }
}

void ApplyOperatingMode(RouterSettings& settings, OperatingMode mode, std::uint8_t leasedDChannel) {
    switch (mode) {
    case OperatingMode::k1TR6:
        settings.dChannel = kDChannel1TR6;
        settings.lineType = kLineDialUp;
        break;
    case OperatingMode::kDss1:
        settings.dChannel = kDChannelDss1;
        settings.lineType = kLineDialUp;
        break;
    case OperatingMode::kFV64S:
    case OperatingMode::kFVS01:
    case OperatingMode::kFVS02:
        settings.dChannel = leasedDChannel;
        // Leased modes map to line types by subtracting one: kFV64S (2) gives kLineFV64S (1) and
        // kFVS02 (4) gives kLineFVS02 (3). Reordering either set of constants breaks this mapping.
        settings.lineType = static_cast<std::uint8_t>(static_cast<int>(mode) - 1);
        break;
    }
}

std::size_t TargetLimit(const RouterSettings& settings) {
    // Only kLineDialUp allows 30 targets, and every other lineType value allows 1.
    return settings.lineType == kLineDialUp ? kMaxTargets : kMaxTargetsLeasedLine;
}

// --- targets -----------------------------------------------------------------

int CompareTargets(const ConnectionTarget& a, const ConnectionTarget& b) {
    // layer2 and layer3 are compared as pointers. Two targets whose definitions sit in different
    // table slots differ even when those definitions have equal content.
    const bool equal = TextEquals(a.hostName, b.hostName) && TextEquals(a.phoneNumber, b.phoneNumber) &&
                       a.layer2Type == b.layer2Type && a.layer2 == b.layer2 && a.layer3Type == b.layer3Type &&
                       a.layer3 == b.layer3 && TextEquals(a.senderPassword, b.senderPassword) &&
                       TextEquals(a.receiverPassword, b.receiverPassword) && a.timeout == b.timeout &&
                       a.manualOnly == b.manualOnly && a.bundling == b.bundling && a.compression == b.compression;
    return equal ? 0 : -1;
}

ConnectionTarget* CloneTarget(const ConnectionTarget& record) { return CloneRecord(record); }
void ReleaseTarget(ConnectionTarget* record) { FreeRecord(record); }

const RecordListOps<ConnectionTarget>& TargetListOps() {
    // Built once on first call. Lists keep their own copy of these three function pointers.
    static const RecordListOps<ConnectionTarget> ops{CompareTargets, CloneTarget, ReleaseTarget};
    return ops;
}

TargetList MakeTargetList() { return TargetList(TargetListOps()); }

ConnectionTarget MakeDefaultTarget() {
    ConnectionTarget target{};
    CopyText(target.hostName, "0.0.0.1");
    CopyText(target.phoneNumber, "0191011");
    // Both tables must hold at least three entries, because At returns nullptr otherwise and the
    // next line dereferences the result. Reset guarantees the three built-ins.
    target.layer2 = Layer2Definitions().At(kPppProtocolIndex);
    target.layer2Type = target.layer2->base;
    target.layer3 = Layer3Definitions().At(kPppProtocolIndex);
    target.layer3Type = target.layer3->base;
    target.timeout = 70;
    target.addDefaultRoute = 1;
    return target;
}

// --- routes ------------------------------------------------------------------

int CompareRoutes(const RouteEntry& a, const RouteEntry& b) {
    const bool equal =
        TextEquals(a.netmask, b.netmask) && TextEquals(a.match, b.match) && TextEquals(a.gateway, b.gateway);
    return equal ? 0 : -1;
}

RouteEntry* CloneRoute(const RouteEntry& record) { return CloneRecord(record); }
void ReleaseRoute(RouteEntry* record) { FreeRecord(record); }

const RecordListOps<RouteEntry>& RouteListOps() {
    static const RecordListOps<RouteEntry> ops{CompareRoutes, CloneRoute, ReleaseRoute};
    return ops;
}

RouteList MakeRouteList() { return RouteList(RouteListOps()); }

void AppendDefaultRoute(RouteList& routes, const ConnectionTarget& target) {
    RouteEntry* route = AllocateRecord<RouteEntry>();
    CopyText(route->netmask, "0.0.0.0");
    CopyText(route->match, "0.0.0.0");
    CopyText(route->gateway, TextOf(target.hostName));
    // The slot is the count before appending, so the first route gets slot 0.
    route->slot = static_cast<std::uint16_t>(routes.Count());
    routes.Append(route);
}

// --- filters -----------------------------------------------------------------

int CompareFilters(const FilterEntry& a, const FilterEntry& b) {
    const bool equal = TextEquals(a.sendMask, b.sendMask) && TextEquals(a.sendMatch, b.sendMatch) &&
                       TextEquals(a.receiveMask, b.receiveMask) && TextEquals(a.receiveMatch, b.receiveMatch) &&
                       a.protocol == b.protocol && a.port == b.port && a.action == b.action;
    return equal ? 0 : -1;
}

FilterEntry* CloneFilter(const FilterEntry& record) { return CloneRecord(record); }
void ReleaseFilter(FilterEntry* record) { FreeRecord(record); }

const RecordListOps<FilterEntry>& FilterListOps() {
    static const RecordListOps<FilterEntry> ops{CompareFilters, CloneFilter, ReleaseFilter};
    return ops;
}

FilterList MakeFilterList() { return FilterList(FilterListOps()); }

const FilterEntry& DefaultAcceptFilter() {
    // Built once on first call, so the returned reference stays valid for the whole process.
    static const FilterEntry entry = MakeDefaultFilter(kFilterAccept);
    return entry;
}

const FilterEntry& DefaultRejectFilter() {
    static const FilterEntry entry = MakeDefaultFilter(kFilterReject);
    return entry;
}

bool EnsureDefaultFilter(FilterList& filters) {
    // ElementAt(Count()) returns the last record. For an empty list it returns nullptr, so an
    // empty list always receives the default rule.
    const FilterEntry* last = filters.ElementAt(filters.Count());
    if (last != nullptr &&
        (CompareFilters(*last, DefaultAcceptFilter()) == 0 || CompareFilters(*last, DefaultRejectFilter()) == 0)) {
        return false;
    }
    FilterEntry* entry = CloneFilter(DefaultAcceptFilter());
    // With three rules already present, the new rule gets slot 3 and becomes the fourth record.
    entry->slot = static_cast<std::uint16_t>(filters.Count());
    filters.Append(entry);
    return true;
}

}  // namespace kaldex
