/*
 * Reads a signed integer in C prefixed notation from the start of a text. ParseIntegerPrefix picks
 * the base from a leading "0x" or "0", accumulates the digits into an unsigned magnitude that
 * saturates, and returns how many characters it used. ParseWholeInteger accepts the text only when
 * that count covers all of it.
 */
#include "config/integer_text.h"

#include <limits>

namespace kaldex {

namespace {

// Returns 99 for any non-digit, which is above every base, so callers reject it by comparing
// against 9 or against the base.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

}  // namespace

std::size_t ParseIntegerPrefix(std::string_view text, long long& value) {
    value = 0;
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || DigitValue(text[i]) > 9) return 0;

    int base = 10;
    // A lone "0" is read in base 8 and still gives 0. For "0xg" the base stays 8 and only the "0"
    // is used, so the result is 1 character with value 0.
    if (text[i] == '0') {
        base = 8;
        // "0x" counts only with a hexadecimal digit after it, as with strtol.
        if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') && DigitValue(text[i + 2]) < 16) {
            base = 16;
            i += 2;
        }
    }

    constexpr unsigned long long kLimit = std::numeric_limits<long long>::max();
    unsigned long long magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i]);
        if (digit >= base) break;
        // This is true exactly when magnitude * base + digit would exceed kLimit, so the product
        // is never computed once it would overflow.
        if (magnitude > (kLimit - static_cast<unsigned>(digit)) / static_cast<unsigned>(base)) {
            magnitude = kLimit + 1;  // saturated; the digits are still consumed
        } else {
            magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        }
    }
    // A negative number saturates to -LLONG_MAX, not LLONG_MIN. For example,
    // "-9223372036854775808" yields LLONG_MIN + 1.
    const long long clamped =
        magnitude > kLimit ? std::numeric_limits<long long>::max() : static_cast<long long>(magnitude);
    value = negative ? -clamped : clamped;
    return i;
}

bool ParseWholeInteger(std::string_view text, long long& value) {
    const std::size_t used = ParseIntegerPrefix(text, value);
    // An empty text or a lone sign uses 0 characters, and trailing characters leave used short of
    // the size, so both return false.
    return used != 0 && used == text.size();
}

}  // namespace kaldex
