/*
 * Holds three working lists of router records beside three snapshot lists, and moves clones
 * between them. Adopt installs lists just read and then snapshots them, CommitSnapshots copies
 * working lists to the snapshots, RevertToSnapshots copies the other way, and Copy clones all six.
 * ShowResolvedName rewrites dotted address texts in the working lists and the snapshots alike, so
 * a resolved name never shows up as a difference between them.
 */
#include "config/router_configuration.h"

#include <utility>

#include "config/text.h"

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
    // Each list of the copy is replaced by a clone, so edits to the copy touch none of this
    // configuration's lists.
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

namespace {

template <std::size_t N>
bool Rename(char (&text)[N], const std::string& dotted, const std::string& name) {
    // Only a text equal to the whole dotted form is replaced; a text typed since differs and
    // stays.
    if (TextOf(text) != dotted) return false;
    CopyText(text, name);
    return true;
}

template <std::size_t N>
bool RenameMatch(const char (&mask)[N], char (&match)[N], const std::string& dotted, const std::string& name) {
    // A match field is renamed only under a mask for which IsHostMask gives 1.
    return IsHostMask(TextOf(mask)) == 1 && Rename(match, dotted, name);
}

}  // namespace

bool ShowResolvedName(RouterConfiguration& c, const ResolvedName& resolved) {
    const std::string dotted = FormatDotted(resolved.address);
    const std::string& name = resolved.name;
    // No name, or a name that is only the dotted text again, changes nothing.
    if (name.empty() || name == dotted) return false;
    bool changed = false;
    // Using |= keeps the loops going after the first change, so every entry of each list and each
    // snapshot is renamed.
    for (const TargetList* list : {&c.targets, &c.targetSnapshot})
        for (ConnectionTarget* t : *list) changed |= Rename(t->hostName, dotted, name);
    for (const RouteList* list : {&c.routes, &c.routeSnapshot})
        for (RouteEntry* r : *list) {
            changed |= Rename(r->gateway, dotted, name);
            changed |= RenameMatch(r->netmask, r->match, dotted, name);
        }
    for (const FilterList* list : {&c.filters, &c.filterSnapshot})
        for (FilterEntry* f : *list) {
            changed |= RenameMatch(f->sendMask, f->sendMatch, dotted, name);
            changed |= RenameMatch(f->receiveMask, f->receiveMatch, dotted, name);
        }
    return changed;
}

}  // namespace kaldex
