#pragma once
// Zero-filled allocation for records and datagrams. Running out of memory is
// not something the tool can recover from: it says so and ends with status 99.

#include <cstddef>

namespace kaldex {

// calloc that never returns null.
void* AllocateZeroed(std::size_t bytes);

// Writes "Memory Allocation Error - Try To Alloc <bytes> Bytes\n" to stderr and
// exits with status 99.
[[noreturn]] void AllocationFailed(std::size_t bytes);

// Typed convenience: one zero-filled T (T must be trivially constructible).
template <class T>
T* AllocateRecord() {
    return static_cast<T*>(AllocateZeroed(sizeof(T)));
}

void FreeRecord(void* p);

}  // namespace kaldex
