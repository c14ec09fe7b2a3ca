/*
 * Converts the router model's values to and from text: addresses to and from dotted decimal,
 * hardware addresses to and from hyphen-separated hex, and 8-bit strings to and from UTF-8. It
 * also cuts NUL-padded wire fields to a width. The two parsers write their output argument only
 * when the whole text is valid, so a failed parse leaves the caller's value unchanged.
 */
#include "sim/model.h"

#include <cstdio>

namespace kaldex::sim {

std::string Dotted(Address a) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFFu, (a >> 8) & 0xFFu, a & 0xFFu);
    return text;
}

bool ParseAddress(std::string_view text, Address& address) {
    Address value = 0;
    std::size_t at = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        unsigned part = 0;
        std::size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            part = part * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
            ++digits;
        }
        // Three digits can reach 999, so anything above 255 is rejected here.
        if (digits == 0 || part > 255) return false;
        value = (value << 8) | part;
    }
    if (at != text.size()) return false;
    address = value;
    return true;
}

std::string HardwareText(const HardwareAddress& hardware) {
    // Six two-digit pairs and five hyphens make 17 characters, plus the NUL.
    char text[18];
    std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", hardware[0], hardware[1], hardware[2],
                  hardware[3], hardware[4], hardware[5]);
    return text;
}

// Hex digits may be in either case, and ':' and '-' are both accepted, even mixed.
// "00:80:12:4E:00:01" parses to the same value as "00-80-12-4e-00-01".
bool ParseHardware(std::string_view text, HardwareAddress& hardware) {
    if (text.size() != 17) return false;
    HardwareAddress value{};
    for (std::size_t i = 0; i < 6; ++i) {
        unsigned byte = 0;
        for (std::size_t j = 0; j < 2; ++j) {
            const char c = text[i * 3 + j];
            unsigned nibble = 0;
            if (c >= '0' && c <= '9')
                nibble = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                nibble = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                nibble = static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
            byte = byte * 16 + nibble;
        }
        // Each pair i starts at i*3, and its separator sits at i*3+2; the last pair has none.
        if (i < 5 && text[i * 3 + 2] != '-' && text[i * 3 + 2] != ':') return false;
        value[i] = static_cast<std::uint8_t>(byte);
    }
    hardware = value;
    return true;
}

// Every byte at or above 0x80 becomes two bytes, so 0xE9 becomes 0xC3 0xA9.
std::string Latin1ToUtf8(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// The sequence length comes from the lead byte alone, and continuation bytes are not checked. C3
// A9 gives 0xE9, while E2 82 AC gives 0x20AC, which is above 0xFF and becomes '?'.
std::string Utf8ToLatin1(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        unsigned code = b;
        if (b >= 0xC0 && b < 0xE0) {
            length = 2;
            code = b & 0x1Fu;
        } else if (b >= 0xE0 && b < 0xF0) {
            length = 3;
            code = b & 0x0Fu;
        } else if (b >= 0xF0) {
            length = 4;
            code = b & 0x07u;
        } else if (b >= 0x80) {
            code = '?';  // a stray continuation byte
        }
        for (std::size_t j = 1; j < length; ++j) {
            if (i + j >= text.size()) {
                // A sequence cut off by the end of the text becomes one '?', and i advances past
                // the remaining bytes.
                length = j;
                code = '?';
                break;
            }
            code = (code << 6) | (static_cast<unsigned char>(text[i + j]) & 0x3Fu);
        }
        out.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
        i += length;
    }
    return out;
}

// When no NUL is found, find returns npos and substr keeps the whole text. "AB\0CD" with width 10
// gives "AB".
std::string FieldText(std::string_view text, std::size_t width) {
    const std::size_t nul = text.find('\0');
    std::string_view cut = text.substr(0, nul);
    return std::string(cut.substr(0, width));
}

}  // namespace kaldex::sim
