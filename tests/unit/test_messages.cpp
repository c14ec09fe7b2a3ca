#include <gtest/gtest.h>

#include "config/messages.h"

namespace kaldex {
namespace {

TEST(Messages, TextsAreVerbatim) {
    EXPECT_EQ(MessageText(MessageId::MaskValueMismatch), "Maske und Vergleichswert passen nicht zusammen!");
    EXPECT_EQ(MessageText(MessageId::FileOpenError), "Fehler beim Öffnen der Datei!\n");
    EXPECT_EQ(MessageText(static_cast<MessageId>(12345)), "");
}

TEST(Messages, NamesKeepTheHistoricIdentifiers) {
    // The file reader computes 40200 + code; the others are written in old files and notes.
    EXPECT_EQ(static_cast<int>(MessageId::FileReadErrorAt), 40200);
    EXPECT_EQ(MessageIdPlus(MessageId::FileReadErrorAt, 17), MessageId::FileOpenError);
    EXPECT_EQ(static_cast<int>(MessageId::NetworkError), 40100);
    EXPECT_EQ(static_cast<int>(MessageId::UndefinedProtocols), 40002);
    EXPECT_EQ(static_cast<int>(MessageId::AddressOutsideLan), 40110);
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
        {"%s (%04X)", {std::string("Frei"), 0xBEEFLL}, "Frei (BEEF)"},
        {"(%04X)", {0x1FLL}, "(001F)"},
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
    const std::string format = std::string(MessageText(MessageId::FileReadErrorAt)) +
                               std::string(MessageText(MessageId::FileInvalidLineFormat));
    EXPECT_EQ(FormatText(format, {3LL, 1LL}), "Lesefehler in Zeile 3, Spalte 1.\nUngültiges Zeilenformat!");
}

}  // namespace
}  // namespace kaldex
