/*
 * Converts record texts between Latin-1 and UTF-8. Each Latin-1 byte is one code point, so
 * encoding only splits bits, while decoding walks sequence by sequence, keeping code points up to
 * U+00FF and writing '?' for the rest.
 */
#include "config/text.h"

namespace kaldex {

namespace {

// Bytes of the UTF-8 sequence a lead byte starts; 0 when it starts none.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
    if (lead >= 0xC2 && lead < 0xE0) return 2;
    if (lead >= 0xE0 && lead < 0xF0) return 3;
    if (lead >= 0xF0 && lead < 0xF5) return 4;
    return 0;
}

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string Latin1ToUtf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // For example 0xE9 becomes 0xC3 (0xC0 | 3) followed by 0xA9 (0x80 | 0x29).
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

bool Utf8ToLatin1(std::string_view utf8, std::string& latin1) {
    latin1.clear();
    latin1.reserve(utf8.size());
    bool exact = true;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = SequenceLength(lead);
        std::size_t n = 1;
        while (n < length && i + n < utf8.size() && IsContinuation(utf8[i + n])) ++n;
        if (length == 1) {
            latin1 += utf8[i];
        } else if (length == 2 && n == 2 && lead <= 0xC3) {
            const auto low = static_cast<unsigned char>(utf8[i + 1]) & 0x3F;
            latin1 += static_cast<char>(((lead & 0x1F) << 6) | low);
        } else {
            // A character above U+00FF, a truncated sequence or a stray continuation byte yields a
            // single '?' for all n bytes it covered.
            latin1 += '?';
            exact = false;
        }
        i += n;
    }
    return exact;
}

}  // namespace kaldex
