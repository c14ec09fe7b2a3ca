/*
 * Compares the router's held lists with the lists to be written, position by position, and
 * describes each differing record as one line of text. Each table is walked from 1 up to the count
 * of the longer list. A position found only in the wanted list is an addition, one found only in
 * the held list is a deletion, and one found in both but unequal by the list's own comparison is a
 * change. The describe functions render records as blank-separated fields, and the same rendering
 * is used for both sides of a change.
 */
#include "config/config_diff.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "config/service_text.h"
#include "config/text.h"

namespace kaldex {

namespace {

template <class T>
TableChanges Diff(const char* name, const RecordList<T>& held, const RecordList<T>& wanted,
                  std::string (*describe)(const T&)) {
    TableChanges table;
    table.table = name;
    // Records are compared by position, not by key, so inserting one record at the front shows
    // every later record as changed. With 3 held and 5 wanted records, positions 4 and 5 are
    // additions.
    for (std::size_t p = 1; p <= std::max(held.Count(), wanted.Count()); ++p) {
        const T* before = held.ElementAt(p);
        const T* after = wanted.ElementAt(p);
        // Equal records at the same position are skipped, so a table with no differences ends up
        // with an empty change list.
        if (before && after && held.Compare(*before, *after) == 0) continue;
        EntryChange change;
        change.position = p;
        // The side that lacks a record decides the kind: no before means Added, no after means
        // Deleted.
        change.kind = !before ? ChangeKind::Added : !after ? ChangeKind::Deleted : ChangeKind::Changed;
        if (before) change.before = describe(*before);
        if (after) change.after = describe(*after);
        table.changes.push_back(std::move(change));
    }
    return table;
}

}  // namespace

std::vector<TableChanges> DiffConfiguration(const TargetList& heldTargets, const RouteList& heldRoutes,
                                            const FilterList& heldFilters, const TargetList& targets,
                                            const RouteList& routes, const FilterList& filters) {
    // Three tables are always returned, in the order targets, routes, filters, even when some of
    // them are unchanged.
    return {Diff("targets", heldTargets, targets, DescribeTarget), Diff("routes", heldRoutes, routes, DescribeRoute),
            Diff("filters", heldFilters, filters, DescribeFilter)};
}

bool HasChanges(const std::vector<TableChanges>& tables) {
    return std::any_of(tables.begin(), tables.end(), [](const TableChanges& t) { return !t.changes.empty(); });
}

namespace {
// Joins the parts with blanks; appending avoids a false -Wrestrict of g++ 12.
std::string Joined(std::initializer_list<std::string_view> parts) {
    // A blank goes before every part except while the text is still empty. So "a", "", "b" gives
    // "a  b", while leading empty parts leave no trace.
    std::string text;
    for (std::string_view part : parts) {
        if (!text.empty()) text += ' ';
        text += part;
    }
    return text;
}
}  // namespace

std::string DescribeTarget(const ConnectionTarget& t) {
    // A missing protocol definition on either layer shows as "?". For example, "x75/?" means only
    // the layer-3 definition is absent.
    std::string protocols(t.layer2 ? TextOf(t.layer2->name) : "?");
    protocols += '/';
    protocols += t.layer3 ? TextOf(t.layer3->name) : "?";
    const std::string timeout = "timeout=" + std::to_string(t.timeout);
    // The three flags are printed as numbers, for example "M=0 B=1 C=0".
    const std::string options = "M=" + std::to_string(t.manualOnly) + " B=" + std::to_string(t.bundling) +
                                " C=" + std::to_string(t.compression);
    return Joined({TextOf(t.hostName), TextOf(t.phoneNumber), protocols, timeout, options});
}

std::string DescribeRoute(const RouteEntry& r) {
    return Joined({TextOf(r.netmask), TextOf(r.match), TextOf(r.gateway)});
}

std::string DescribeFilter(const FilterEntry& f) {
    // This is the same ServiceText call the file writer makes, so a preview names services exactly
    // as the written file does.
    const std::string service = ServiceText(f.protocol, f.port, "all");
    // Any nonzero action reads as accept.
    return Joined({TextOf(f.sendMask), TextOf(f.sendMatch), TextOf(f.receiveMask), TextOf(f.receiveMatch), service,
                   f.action != 0 ? "accept" : "reject"});
}

const char* ChangeKindName(ChangeKind kind) {
    switch (kind) {
    case ChangeKind::Added: return "added";
    case ChangeKind::Deleted: return "deleted";
    case ChangeKind::Changed: break;
    }
    // Changed breaks out of the switch to this shared return, which also answers for any value
    // outside the three named kinds.
    return "changed";
}

}  // namespace kaldex
