#pragma once
// Two record lists hold the same records in the same order, by the list's
// own compare (which ignores slots and counters).

#include <cstddef>

#include "config/record_list.h"

namespace kaldex::test {

template <class T>
bool SameRecords(const RecordList<T>& a, const RecordList<T>& b) {
    if (a.Count() != b.Count()) return false;
    for (std::size_t p = 1; p <= a.Count(); ++p)
        if (a.Compare(*a.ElementAt(p), *b.ElementAt(p)) != 0) return false;
    return true;
}

}  // namespace kaldex::test
