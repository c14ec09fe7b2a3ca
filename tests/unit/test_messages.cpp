#include <gtest/gtest.h>

#include "config/messages.h"

namespace kaldex {
namespace {

TEST(Messages, TextsAreVerbatim) {
    EXPECT_EQ(MessageText(40013), "Maske und Vergleichswert passen nicht zusammen!");
    EXPECT_EQ(MessageText(40217), "Fehler beim Öffnen der Datei!\n");
    EXPECT_EQ(MessageText(12345), "");
}

TEST(Messages, FormatFillsPlaceholders) {
    struct Case {
        const char* format;
        std::initializer_list<FormatArg> args;
        const char* expected;
    };
    const Case cases[] = {
        {"Zeile %d, Spalte %d.", {7LL, 12LL}, "Zeile 7, Spalte 12."},
        {"zwischen %1 und %2", {0LL, 255LL}, "zwischen 0 und 255"},
        {"%2/%1", {std::string("a"), std::string("b")}, "b/a"},
        {"Bytes: %-3ld|%ld", {5LL, -2LL}, "Bytes: 5  |-2"},
        {"%02x-%02x", {0LL, 0xABLL}, "00-ab"},
        {"%d%%.", {100LL}, "100%."},
        {"Host: %s!", {std::string("gw")}, "Host: gw!"},
        // Missing or mistyped arguments leave the placeholder alone.
        {"%d and %d", {1LL}, "1 and %d"},
        {"%s", {3LL}, "%s"},
        {"%3", {1LL}, "%3"},
        {"tail %", {}, "tail %"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatText(c.format, c.args), c.expected) << c.format;
}

TEST(Messages, ReadErrorIsComposedFromTwoMessages) {
    const std::string format = std::string(MessageText(40200)) + std::string(MessageText(40210));
    EXPECT_EQ(FormatText(format, {3LL, 1LL}), "Lesefehler in Zeile 3, Spalte 1.\nUngültiges Zeilenformat!");
}

}  // namespace
}  // namespace kaldex
