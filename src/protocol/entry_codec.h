#pragma once
// Wire form of the three table entries, as WriteEntry sends them and EntryData
// returns them. Addresses go through the address utilities so that names and
// the name-resolution switch apply exactly as in the dialogs.

#include <cstddef>
#include <cstdint>

#include "config/records.h"
#include "protocol/catalogue.h"

namespace kaldex {

// Each encoder fills exactly its entry size (130, 12, 22 bytes).
void EncodeTarget(const ConnectionTarget& target, std::uint8_t* out);
void EncodeRoute(const RouteEntry& route, std::uint8_t* out);
void EncodeFilter(const FilterEntry& filter, std::uint8_t* out);

// Each decoder reads its entry starting at `at`; bytes the payload lacks read
// as zero. The record is overwritten completely; slot is left 0.
void DecodeTarget(const PayloadReader& p, std::size_t at, ConnectionTarget& target);
void DecodeRoute(const PayloadReader& p, std::size_t at, RouteEntry& route);
void DecodeFilter(const PayloadReader& p, std::size_t at, FilterEntry& filter);

}  // namespace kaldex
