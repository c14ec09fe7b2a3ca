#pragma once
// The configuration of the router the user is logged in to: working lists
// and snapshots of what the router holds, so a write sends the differences.
// Editors (the dialogs, the file reader, kaldexctl's restore) change the
// working lists of a copy of their own; the login state's lists change only
// when the router has stored such a copy (and take counters that were read).

#include "config/records.h"
#include "transport/address.h"

namespace kaldex {

struct RouterConfiguration {
    RouterConfiguration();

    RouterSettings settings{};

    TargetList targets;
    RouteList routes;
    FilterList filters;

    TargetList targetSnapshot;
    RouteList routeSnapshot;
    FilterList filterSnapshot;

    // The lists just read from the router become the working lists; clones
    // of them become the snapshots.
    void Adopt(TargetList newTargets, RouteList newRoutes, FilterList newFilters);

    // After a completed write: the snapshots become clones of the working lists.
    void CommitSnapshots();

    // Cancel: the working lists become clones of the snapshots.
    void RevertToSnapshots();

    // Log-out: every record released, settings zeroed.
    void Clear();

    // A copy of its own: settings and clones of all six lists.
    RouterConfiguration Copy() const;
};

// A name has come for an address that the lists may show dotted: every
// target host, gateway and host match (under the host mask) that still
// holds that address's dotted text takes the name, in the working lists
// and the snapshots alike, so that nothing looks changed. Texts typed since
// stay. True when a text changed. The session and every dialog that holds
// a copy of the lists go through here.
bool ShowResolvedName(RouterConfiguration& configuration, const ResolvedName& resolved);

}  // namespace kaldex
