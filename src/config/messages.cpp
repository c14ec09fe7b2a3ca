/*
 * Builds a compile-time table of message texts from the X-macro list in messages.inc, and checks
 * at compile time that its identifiers strictly rise so that MessageText can binary-search it.
 * FormatText walks a format string once and copies plain characters. Numbered placeholders %1..%9
 * pick their argument by index, while printf-style ones take arguments in sequence through a
 * running counter. Number renders integers with sign, base, width and padding.
 */
#include "config/messages.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kaldex {

namespace {

struct Message {
    MessageId id;
    std::string_view text;
};

constexpr Message kMessages[] = {
#define KALDEX_MESSAGE(name, id, text) {MessageId::name, text},
#include "messages.inc"
#undef KALDEX_MESSAGE
};

// The strict comparison also rejects duplicate identifiers, which lower_bound would otherwise
// resolve to an arbitrary one of them.
constexpr bool SortedAndUnique() {
    for (std::size_t i = 1; i < std::size(kMessages); ++i)
        if (kMessages[i - 1].id >= kMessages[i].id) return false;
    return true;
}
static_assert(SortedAndUnique(), "message identifiers must rise");

// Only 'd' is signed. 'u', 'x' and 'X' print the low 32 bits, so -1 with 'x' gives "ffffffff".
// Zero padding goes after the sign, so -5 with the zero flag and width 4 gives "-005". Left
// alignment overrides the zero flag and pads with trailing spaces.
std::string Number(long long value, char conversion, bool left, bool zero, int width) {
    std::string digits;
    bool negative = false;
    unsigned long long magnitude;
    if (conversion == 'd') {
        negative = value < 0;
        // Subtracting in unsigned arithmetic gives the magnitude even for LLONG_MIN, where
        // negating the signed value would overflow.
        magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    } else {
        magnitude = static_cast<unsigned long long>(value) & 0xFFFFFFFFULL;
    }
    const unsigned base = conversion == 'x' || conversion == 'X' ? 16 : 10;
    const char* symbols = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // A do-while loop makes a zero value still produce the digit "0".
    do {
        digits.insert(digits.begin(), symbols[magnitude % base]);
        magnitude /= base;
    } while (magnitude != 0);
    std::string out = negative ? "-" : "";
    const int pad = width - static_cast<int>(digits.size() + out.size());
    if (pad > 0 && !left) {
        if (zero)
            out += std::string(pad, '0');
        else
            out.insert(0, std::string(pad, ' '));
    }
    out += digits;
    if (pad > 0 && left) out += std::string(pad, ' ');
    return out;
}

}  // namespace

std::string_view MessageText(MessageId id) {
    const auto* end = std::end(kMessages);
    const auto* it =
        std::lower_bound(std::begin(kMessages), end, id, [](const Message& m, MessageId key) { return m.id < key; });
    // lower_bound stops at the first entry not below id. The equality check turns an absent
    // identifier into an empty view instead of a neighbour's text.
    return it != end && it->id == id ? it->text : std::string_view{};
}

std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args) {
    return FormatText(format, std::vector<FormatArg>(args));
}

std::string FormatText(std::string_view format, const std::vector<FormatArg>& list) {
    std::size_t next = 0;
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        // A '%' that ends the format is copied as an ordinary character.
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Numbered placeholders do not advance next and take no flags or width. For example, "%2
        // von %1" with {3, "x"} gives "x von 3".
        if (format[i + 1] >= '1' && format[i + 1] <= '9') {
            const std::size_t index = static_cast<std::size_t>(format[i + 1] - '1');
            if (index < list.size()) {
                if (const auto* n = std::get_if<long long>(&list[index]))
                    out += std::to_string(*n);
                else
                    out += std::get<std::string>(list[index]);
            } else {
                // An index beyond the argument list keeps the two characters, for example "%4", in
                // the output.
                out.append(format.substr(i, 2));
            }
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool left = false, zero = false;
        // Flags come first, then the width. The width is capped at 1000 so the padding stays
        // bounded and the int cannot overflow.
        for (; j < format.size() && (format[j] == '-' || format[j] == '0'); ++j)
            (format[j] == '-' ? left : zero) = true;
        int width = 0;
        for (; j < format.size() && format[j] >= '0' && format[j] <= '9'; ++j)
            width = std::min(width * 10 + (format[j] - '0'), 1000);
        while (j < format.size() && format[j] == 'l') ++j;
        const char conversion = j < format.size() ? format[j] : '\0';
        const bool numeric = conversion == 'd' || conversion == 'u' || conversion == 'x' || conversion == 'X';
        // Only the '%' is emitted here, and the loop resumes at the next character. The flags,
        // width and letter therefore come out as plain text, so "%5q" stays "%5q".
        if ((!numeric && conversion != 's') || next >= list.size()) {
            out += c;
            continue;
        }
        const FormatArg& arg = list[next];
        if (numeric && std::holds_alternative<long long>(arg)) {
            out += Number(std::get<long long>(arg), conversion, left, zero, width);
        } else if (conversion == 's' && std::holds_alternative<std::string>(arg)) {
            const std::string& text = std::get<std::string>(arg);
            const int pad = width - static_cast<int>(text.size());
            if (pad > 0 && !left) out += std::string(pad, ' ');
            out += text;
            if (pad > 0 && left) out += std::string(pad, ' ');
        } else {
            // A type mismatch does not consume the argument, so the next sequential placeholder
            // tries the same argument again.
            out += c;
            continue;
        }
        ++next;
        // Setting i to j makes the loop's ++i step past the conversion letter.
        i = j;
    }
    return out;
}

}  // namespace kaldex
