#include "config/router_configuration.h"

#include <utility>

namespace kaldex {

RouterConfiguration::RouterConfiguration()
    : targets(MakeTargetList()),
      routes(MakeRouteList()),
      filters(MakeFilterList()),
      targetSnapshot(MakeTargetList()),
      routeSnapshot(MakeRouteList()),
      filterSnapshot(MakeFilterList()) {}

void RouterConfiguration::Adopt(TargetList newTargets, RouteList newRoutes, FilterList newFilters) {
    targets = std::move(newTargets);
    routes = std::move(newRoutes);
    filters = std::move(newFilters);
    CommitSnapshots();
}

void RouterConfiguration::CommitSnapshots() {
    targetSnapshot = targets.Clone();
    routeSnapshot = routes.Clone();
    filterSnapshot = filters.Clone();
}

void RouterConfiguration::RevertToSnapshots() {
    targets = targetSnapshot.Clone();
    routes = routeSnapshot.Clone();
    filters = filterSnapshot.Clone();
}

void RouterConfiguration::Clear() {
    targets.Clear();
    routes.Clear();
    filters.Clear();
    targetSnapshot.Clear();
    routeSnapshot.Clear();
    filterSnapshot.Clear();
    settings = RouterSettings{};
}

RouterConfiguration RouterConfiguration::Copy() const {
    RouterConfiguration copy;
    copy.settings = settings;
    copy.targets = targets.Clone();
    copy.routes = routes.Clone();
    copy.filters = filters.Clone();
    copy.targetSnapshot = targetSnapshot.Clone();
    copy.routeSnapshot = routeSnapshot.Clone();
    copy.filterSnapshot = filterSnapshot.Clone();
    return copy;
}

}  // namespace kaldex
