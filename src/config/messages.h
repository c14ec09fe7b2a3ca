#pragma once
// The message table: every German text the tool shows, by identifier.
// Texts are UTF-8 and used verbatim; FormatText fills their placeholders.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace kaldex {

// The text of a message, or an empty text for an unknown identifier.
std::string_view MessageText(int id);

using FormatArg = std::variant<long long, std::string>;

// printf-like filling without printf: %d %ld %u %x (with '-', '0' and a
// width) take numbers, %s takes a text, %% is a percent sign, and %1..%9
// take the argument of that number. A missing or mistyped argument leaves
// the placeholder as it stands, so a wrong call can never read memory.
std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args);

inline std::string FormatMessage(int id, std::initializer_list<FormatArg> args = {}) {
    return FormatText(MessageText(id), args);
}

}  // namespace kaldex
