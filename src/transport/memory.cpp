#include "transport/memory.h"

#include <cstdio>
#include <cstdlib>

namespace kaldex {

void* AllocateZeroed(std::size_t bytes) {
    // calloc(0) may legitimately return null; ask for one byte instead.
    void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (p == nullptr) AllocationFailed(bytes);
    return p;
}

void AllocationFailed(std::size_t bytes) {
    std::fprintf(stderr, "Memory Allocation Error - Try To Alloc %zu Bytes\n", bytes);
    std::fflush(stderr);
    std::_Exit(99);
}

void FreeRecord(void* p) { std::free(p); }

}  // namespace kaldex
