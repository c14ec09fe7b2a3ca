#pragma once
// Integers in the C prefixed notation: decimal, "0x" hexadecimal, leading-0
// octal, with an optional sign, read the way strtol with base 0 reads them
// (but never skipping leading white space).

#include <cstddef>
#include <string_view>

namespace kaldex {

// Reads the longest integer at the start of the text. Returns the number of
// characters used, 0 when the text does not start with a number. Values
// beyond the range of long long saturate, so any range check refuses them.
std::size_t ParseIntegerPrefix(std::string_view text, long long& value);

// True when the whole text is one integer.
bool ParseWholeInteger(std::string_view text, long long& value);

}  // namespace kaldex
