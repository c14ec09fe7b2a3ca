#pragma once
// Fixed-capacity record texts: a char[N] holds at most N - 1 characters and is
// always NUL-terminated. Records are copied byte-wise and compared with
// memcmp-like strictness, so the unused tail is kept zero as well.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace kaldex {

// Copies src into dst, cut to the capacity; the rest of dst is zeroed.
template <std::size_t N>
void CopyText(char (&dst)[N], std::string_view src) {
    static_assert(N > 0);
    const std::size_t n = std::min(src.size(), N - 1);
    if (n != 0) std::memcpy(dst, src.data(), n);  // an empty view may have no data
    std::memset(dst + n, 0, N - n);
}

// The text up to its NUL; never reads past the array, even if a wire read
// left it unterminated.
template <std::size_t N>
std::string_view TextOf(const char (&text)[N]) {
    return std::string_view(text, static_cast<std::size_t>(std::find(text, text + N, '\0') - text));
}

// Exact, case-sensitive comparison of two texts of the same capacity.
template <std::size_t N>
bool TextEquals(const char (&a)[N], const char (&b)[N]) {
    return TextOf(a) == TextOf(b);
}

// Record texts are 8-bit Latin-1; what the user types and reads is UTF-8.
std::string Latin1ToUtf8(std::string_view latin1);

// Each character beyond Latin-1, and each byte that is no UTF-8, becomes
// '?' (the record cannot hold it); false when there was one.
bool Utf8ToLatin1(std::string_view utf8, std::string& latin1);

}  // namespace kaldex
