#pragma once
// The process-wide link-protocol tables. Targets point into them, so the
// definitions live in fixed arrays that never move; the tables grow (by the
// protocol definitions file, and in kaldexctl by the names its files give
// undefined blocks) or are reset to the built-ins.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/records.h"

namespace kaldex {

namespace detail {

template <class Definition>
class ProtocolTableBase {
public:
    std::size_t Count() const { return count_; }

    // Definition at a 0-based index, nullptr beyond the count.
    const Definition* At(std::size_t index) const { return index < count_ ? &entries_[index] : nullptr; }

    // Exact comparison; names are stored in lower case, callers lower-case.
    const Definition* FindByName(std::string_view name) const;

    // Index within this table, -1 for null or a definition from elsewhere.
    int IndexOf(const Definition* definition) const;

    // Appends a copy with its name lower-cased; false when the table is full.
    bool Add(const Definition& definition);

    // Drops the definitions from the index on: those that named one router's
    // blocks for its file only. Nothing may point to them any more.
    void Truncate(std::size_t count);

protected:
    ProtocolTableBase() = default;
    void Fill(const Definition* definitions, std::size_t count);

    std::array<Definition, kMaxProtocolDefinitions> entries_{};
    std::size_t count_ = 0;
};

extern template class ProtocolTableBase<Layer2Protocol>;
extern template class ProtocolTableBase<Layer3Protocol>;

}  // namespace detail

class Layer2Table : public detail::ProtocolTableBase<Layer2Protocol> {
public:
    Layer2Table() { Reset(); }
    Layer2Table(const Layer2Table&) = delete;
    Layer2Table& operator=(const Layer2Table&) = delete;

    // Back to "x75", "hdlc", "ppp" alone.
    void Reset();

    // First definition with this base and an identical parameter block.
    const Layer2Protocol* FindByBaseAndBlock(std::int32_t base, const Layer2Params& block) const;
};

class Layer3Table : public detail::ProtocolTableBase<Layer3Protocol> {
public:
    Layer3Table() { Reset(); }
    Layer3Table(const Layer3Table&) = delete;
    Layer3Table& operator=(const Layer3Table&) = delete;

    // Back to "null", "t70nl", "ppp" alone.
    void Reset();

    const Layer3Protocol* FindByBaseAndBlock(std::int32_t base, const std::uint8_t (&block)[kLayer3ParamsSize]) const;
};

Layer2Table& Layer2Definitions();
Layer3Table& Layer3Definitions();

// Both tables back to their built-ins.
void ResetProtocolTables();

}  // namespace kaldex
