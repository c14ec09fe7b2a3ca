#pragma once
// The message table: every German text the tool shows, by identifier.
// Texts are UTF-8 and used verbatim; FormatText fills their placeholders.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kaldex {

// Every message by name; the values are the historic identifiers.
enum class MessageId : int {
#define KALDEX_MESSAGE(name, id, text) name = id,
#include "messages.inc"
#undef KALDEX_MESSAGE
};

// The text of a message, or an empty text for an identifier not in the table.
std::string_view MessageText(MessageId id);

// Identifiers that are a base plus a code (the file reader's 40200 + n).
constexpr MessageId MessageIdPlus(MessageId base, int offset) {
    return static_cast<MessageId>(static_cast<int>(base) + offset);
}

using FormatArg = std::variant<long long, std::string>;

// printf-like filling without printf: %d %ld %u %x %X (with '-', '0' and a
// width) take numbers, %s takes a text, %% is a percent sign, and %1..%9
// take the argument of that number. A missing or mistyped argument leaves
// the placeholder as it stands, so a wrong call can never read memory.
std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args);
std::string FormatText(std::string_view format, const std::vector<FormatArg>& args);

inline std::string FormatMessage(MessageId id, std::initializer_list<FormatArg> args = {}) {
    return FormatText(MessageText(id), args);
}

}  // namespace kaldex
