#pragma once
// RecordList: an ordered list that owns its records. Each list carries the
// operations that know its record type, so code that walks, copies or diffs
// lists (configuration transfer, firmware image, files) stays generic.
// Positions are 1-based; a position of 0 means the first record as well.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "transport/memory.h"

namespace kaldex {

// Must run once before the first list is created.
void InitialiseRecordLists();

namespace detail {

// Creating a list before InitialiseRecordLists() is a programming error:
// writes "Class list not initialised \n" and aborts.
void RequireRecordLists();

// Lets a death test undo the initialisation done by main().
void SetRecordListsInitialised(bool initialised);

// The list's own storage comes from the same zero-filled allocator as the
// records, so running out of memory ends the process the same way.
template <class U>
struct ZeroedAllocator {
    using value_type = U;

    ZeroedAllocator() = default;
    template <class V>
    ZeroedAllocator(const ZeroedAllocator<V>&) {}

    U* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(U)) {
            AllocationFailed(std::numeric_limits<std::size_t>::max());
        }
        return static_cast<U*>(AllocateZeroed(n * sizeof(U)));
    }
    void deallocate(U* p, std::size_t) { FreeRecord(p); }

    template <class V>
    bool operator==(const ZeroedAllocator<V>&) const {
        return true;
    }
};

}  // namespace detail

template <class T>
struct RecordListOps {
    int (*compare)(const T& a, const T& b);  // 0 when equal, -1 otherwise
    T* (*clone)(const T& record);
    void (*release)(T* record);
};

template <class T>
class RecordList {
    using Storage = std::vector<T*, detail::ZeroedAllocator<T*>>;

public:
    using Ops = RecordListOps<T>;
    using const_iterator = typename Storage::const_iterator;

    explicit RecordList(const Ops& ops) : ops_(ops) { detail::RequireRecordLists(); }

    ~RecordList() { Clear(); }

    RecordList(RecordList&& other) noexcept : ops_(other.ops_), records_(std::exchange(other.records_, Storage())) {}

    RecordList& operator=(RecordList&& other) noexcept {
        if (this != &other) {
            Clear();
            ops_ = other.ops_;
            records_ = std::exchange(other.records_, Storage());
        }
        return *this;
    }

    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;

    std::size_t Count() const { return records_.size(); }

    // Takes ownership; returns the new count.
    std::size_t Append(T* record) {
        records_.push_back(record);
        return records_.size();
    }

    // Takes ownership; the record becomes the p-th (p <= 1: first, beyond the
    // end: last). Returns the position it now has.
    std::size_t InsertAt(T* record, std::size_t position) {
        const std::size_t index = IndexFor(position);
        if (index >= records_.size()) return Append(record);
        records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(index), record);
        return index + 1;
    }

    // Releases the p-th record. 1 when removed, 0 when there is no such record.
    int RemoveAt(std::size_t position) {
        const std::size_t index = IndexFor(position);
        if (index >= records_.size()) return 0;
        T* record = records_[index];
        records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(index));
        ops_.release(record);
        return 1;
    }

    // The p-th record (p <= 1: first), nullptr beyond the end.
    T* ElementAt(std::size_t position) const {
        const std::size_t index = IndexFor(position);
        return index < records_.size() ? records_[index] : nullptr;
    }

    int Compare(const T& a, const T& b) const { return ops_.compare(a, b); }

    // A list with the same operations and a copy of every record, in order.
    RecordList Clone() const {
        RecordList copy(ops_);
        copy.records_.reserve(records_.size());
        for (const T* record : records_) copy.records_.push_back(ops_.clone(*record));
        return copy;
    }

    // Releases every record; the list stays usable.
    void Clear() {
        for (T* record : records_) ops_.release(record);
        records_.clear();
    }

    const_iterator begin() const { return records_.begin(); }
    const_iterator end() const { return records_.end(); }

private:
    static std::size_t IndexFor(std::size_t position) { return position <= 1 ? 0 : position - 1; }

    Ops ops_;
    Storage records_;
};

}  // namespace kaldex
