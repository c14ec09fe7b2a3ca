/*
 * Implements the two process-wide protocol tables as fixed arrays of definitions plus a count of
 * used slots. The shared template base looks entries up by name or by address, appends lower-cased
 * copies and drops entries from the end. Each derived table refills itself with three built-ins on
 * Reset and can find a definition by base code and parameter block. Layer2Definitions and
 * Layer3Definitions each hold one function-local static table, whose constructor loads the
 * built-ins on first use.
 */
#include "config/protocol_tables.h"

#include <cstring>

#include "config/text.h"

namespace kaldex {

namespace {

Layer2Protocol MakeLayer2(std::string_view name, std::int32_t base, std::uint16_t blocksize, std::uint8_t addr_a,
                          std::uint8_t addr_b, std::uint8_t modulo, std::uint8_t windowsize) {
    // Value-initialisation zeroes every byte, including name bytes past the copied text.
    Layer2Protocol definition{};
    CopyText(definition.name, name);
    definition.base = base;
    definition.blocksize = blocksize;
    definition.addr_a = addr_a;
    definition.addr_b = addr_b;
    definition.modulo = modulo;
    definition.windowsize = windowsize;
    return definition;
}

Layer3Protocol MakeLayer3(std::string_view name, std::int32_t base) {
    Layer3Protocol definition{};
    CopyText(definition.name, name);
    definition.base = base;
    // Every layer-3 built-in has parameter byte 12 set to 8 and all others zero.
    // FindByBaseAndBlock compares all 14 bytes, so a router block matches a built-in only if it
    // agrees on that byte as well.
    definition.params[12] = 8;
    return definition;
}

// Lower-cases ASCII letters only, and any other byte is left as is. The text must be
// NUL-terminated.
void LowerCase(char* text) {
    for (; *text != '\0'; ++text) {
        if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
    }
}

}  // namespace

namespace detail {

template <class Definition>
const Definition* ProtocolTableBase<Definition>::FindByName(std::string_view name) const {
    // A linear scan over the used slots where the first match wins, so a duplicate name resolves
    // to the earlier entry.
    for (std::size_t i = 0; i < count_; ++i) {
        if (TextOf(entries_[i].name) == name) return &entries_[i];
    }
    return nullptr;
}

template <class Definition>
int ProtocolTableBase<Definition>::IndexOf(const Definition* definition) const {
    for (std::size_t i = 0; i < count_; ++i) {
        // Matches by address, not by content, so an equal copy held elsewhere yields -1.
        if (&entries_[i] == definition) return static_cast<int>(i);
    }
    return -1;
}

template <class Definition>
bool ProtocolTableBase<Definition>::Add(const Definition& definition) {
    // The table is full at kMaxProtocolDefinitions (20) entries.
    if (count_ >= entries_.size()) return false;
    Definition& slot = entries_[count_++];
    slot = definition;
    // Forcing a NUL into the last byte guarantees termination before LowerCase scans for it.
    slot.name[sizeof slot.name - 1] = '\0';
    LowerCase(slot.name);
    return true;
}

template <class Definition>
void ProtocolTableBase<Definition>::Truncate(std::size_t count) {
    // Each dropped slot is zeroed as count_ falls. A count at or above the current one changes
    // nothing.
    for (; count_ > count; --count_) entries_[count_ - 1] = Definition{};
}

template <class Definition>
void ProtocolTableBase<Definition>::Fill(const Definition* definitions, std::size_t count) {
    // All slots are zeroed first so no stale definitions remain past count. count must not exceed
    // the array size, and names are copied without lower-casing.
    entries_.fill(Definition{});
    for (std::size_t i = 0; i < count; ++i) entries_[i] = definitions[i];
    count_ = count;
}

// These explicit instantiations pair with the extern template declarations, so the member bodies
// compile only in this file.
template class ProtocolTableBase<Layer2Protocol>;
template class ProtocolTableBase<Layer3Protocol>;

}  // namespace detail

void Layer2Table::Reset() {
    // The order is significant: "ppp" must stay at kPppProtocolIndex (2), because
    // MakeDefaultTarget reads that slot.
    const Layer2Protocol builtIns[] = {
        MakeLayer2("x75", kLayer2BaseX75, 1500, 3, 1, 8, 7),
        MakeLayer2("hdlc", kLayer2BaseHdlc, 1500, 0, 0, 0, 0),
        MakeLayer2("ppp", kLayer2BasePpp, 0, 0, 0, 0, 0),
    };
    Fill(builtIns, std::size(builtIns));
}

const Layer2Protocol* Layer2Table::FindByBaseAndBlock(std::int32_t base, const Layer2Params& block) const {
    for (std::size_t i = 0; i < count_; ++i) {
        // Block() gathers the five fields, so the defaulted == compares all of them. The first
        // matching entry is returned.
        if (entries_[i].base == base && entries_[i].Block() == block) return &entries_[i];
    }
    return nullptr;
}

void Layer3Table::Reset() {
    const Layer3Protocol builtIns[] = {
        MakeLayer3("null", kLayer3BaseNull),
        MakeLayer3("t70nl", kLayer3BaseT70nl),
        MakeLayer3("ppp", kLayer3BasePpp),
    };
    Fill(builtIns, std::size(builtIns));
}

const Layer3Protocol* Layer3Table::FindByBaseAndBlock(std::int32_t base,
                                                      const std::uint8_t (&block)[kLayer3ParamsSize]) const {
    for (std::size_t i = 0; i < count_; ++i) {
        if (entries_[i].base == base && std::memcmp(entries_[i].params, block, kLayer3ParamsSize) == 0) {
            return &entries_[i];
        }
    }
    return nullptr;
}

Layer2Table& Layer2Definitions() {
    // The function-local static is built on the first call, and its constructor runs Reset, so
    // callers never see an empty table. The array never moves, so addresses into it stay fixed.
    static Layer2Table table;
    return table;
}

Layer3Table& Layer3Definitions() {
    static Layer3Table table;
    return table;
}

// Refilling happens in place, so existing pointers keep their addresses. Slots beyond the three
// built-ins become zeroed definitions.
void ResetProtocolTables() {
    Layer2Definitions().Reset();
    Layer3Definitions().Reset();
}

}  // namespace kaldex
