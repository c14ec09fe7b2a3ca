/*
 * Keeps one process-wide flag that each RecordList constructor checks through RequireRecordLists.
 * That check aborts unless InitialiseRecordLists or SetRecordListsInitialised(true) has run first.
 */
#include "config/record_list.h"

#include <cstdio>
#include <cstdlib>

namespace kaldex {

namespace {
bool g_recordListsInitialised = false;
}  // namespace

void InitialiseRecordLists() { g_recordListsInitialised = true; }

namespace detail {

void RequireRecordLists() {
    if (g_recordListsInitialised) return;
    std::fputs("Class list not initialised \n", stderr);
    std::fflush(stderr);
    std::abort();
}

void SetRecordListsInitialised(bool initialised) { g_recordListsInitialised = initialised; }

}  // namespace detail
}  // namespace kaldex
