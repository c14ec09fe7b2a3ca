#pragma once
// What writing a configuration would change on a router, table by table:
// the same comparison by index as the write itself, so that a preview and
// the write agree.

#include <cstddef>
#include <string>
#include <vector>

#include "config/records.h"

namespace kaldex {

enum class ChangeKind { Added, Changed, Deleted };

struct EntryChange {
    ChangeKind kind = ChangeKind::Changed;
    std::size_t position = 0;  // 1-based
    std::string before;        // empty for an addition
    std::string after;         // empty for a deletion
};

struct TableChanges {
    const char* table = "";  // "targets", "routes", "filters"
    std::vector<EntryChange> changes;
};

// The router's lists (what it holds) against the lists to be written.
std::vector<TableChanges> DiffConfiguration(const TargetList& heldTargets, const RouteList& heldRoutes,
                                            const FilterList& heldFilters, const TargetList& targets,
                                            const RouteList& routes, const FilterList& filters);

bool HasChanges(const std::vector<TableChanges>& tables);

// One line per record, as a person reads it.
std::string DescribeTarget(const ConnectionTarget& target);
std::string DescribeRoute(const RouteEntry& route);
std::string DescribeFilter(const FilterEntry& filter);

const char* ChangeKindName(ChangeKind kind);  // "added", "changed", "deleted"

}  // namespace kaldex
