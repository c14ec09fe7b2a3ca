#pragma once
// The configuration of the router the user is logged in to. Dialogs and the
// file reader change only the working lists; the snapshots hold what the
// router has, so a write sends the differences and a cancel restores them.

#include "config/records.h"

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

}  // namespace kaldex
