/*
 * Checks the message catalogue and its formatting. Message ids map to fixed German texts, and the
 * numeric ids keep fixed values. FormatText fills printf-style and numbered placeholders from a
 * list of typed arguments. errno values get German descriptions. The tests call free functions
 * only and share no state.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "config/messages.h"
#include "config/system_error_text.h"

namespace kaldex {
namespace {

TEST(Messages, TextsAreVerbatim) {
    EXPECT_EQ(MessageText(MessageId::MaskValueMismatch), "Maske und Vergleichswert passen nicht zusammen!");
    EXPECT_EQ(MessageText(MessageId::FileOpenError), "Fehler beim Öffnen der Datei!\n");
    // An id with no entry in the catalogue yields an empty text rather than failing.
    EXPECT_EQ(MessageText(static_cast<MessageId>(12345)), "");
}

TEST(Messages, NamesKeepTheHistoricIdentifiers) {
    // The file reader computes 40200 + code; the others are written in old files and notes.
    EXPECT_EQ(static_cast<int>(MessageId::FileReadErrorAt), 40200);
    // MessageIdPlus adds to the numeric id, so 40200 + 17 must land on FileOpenError for the
    // reader's computed ids to name real messages.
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
    // Each case exercises one placeholder form: %d and %ld with width and left alignment, %s, %x
    // or %X with zero padding, numbered %1 and %2 that may reorder arguments, and %% as a literal
    // percent sign.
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
    // The format is streamed on failure so the failing case is named in the output.
    for (const Case& c : cases) EXPECT_EQ(FormatText(c.format, c.args), c.expected) << c.format;
}

TEST(Messages, ReadErrorIsComposedFromTwoMessages) {
    const std::string format = std::string(MessageText(MessageId::FileReadErrorAt)) +
                               std::string(MessageText(MessageId::FileInvalidLineFormat));
    // The read-error text carries the two placeholders for row and column, and the invalid-line
    // text is appended after it, so 3 and 1 fill them as "Zeile 3, Spalte 1".
    EXPECT_EQ(FormatText(format, {3LL, 1LL}), "Lesefehler in Zeile 3, Spalte 1.\nUngültiges Zeilenformat!");
}

// File errors read in German inside German sentences, whatever the locale.
TEST(Messages, FileErrorsHaveGermanTexts) {
    const struct {
        int number;
        const char* text;
    } cases[] = {
        {ENOENT, "Datei oder Verzeichnis nicht vorhanden"},
        {EACCES, "keine Berechtigung"},
        {EPERM, "keine Berechtigung"},
        {ENOTDIR, "ein Teil des Pfades ist kein Verzeichnis"},
        {EISDIR, "das ist ein Verzeichnis"},
        {ENOSPC, "kein Platz mehr auf dem Datenträger"},
        {EROFS, "das Dateisystem ist nur lesbar"},
        {EDQUOT, "das Speicherkontingent ist erschöpft"},
        {EIO, "Ein-/Ausgabefehler"},
        {ENAMETOOLONG, "der Name ist zu lang"},
        {ELOOP, "zu viele symbolische Verknüpfungen"},
        {EEXIST, "existiert bereits"},
        {EINVAL, "das ist keine gewöhnliche Datei, sondern eine FIFO oder ein Gerät"},
        {EFBIG, "die Datei ist zu groß"},
        {EPIPE, "der Empfänger hat die Ausgabe geschlossen"},
        {EXDEV, "Systemfehler 18"},
    };
    // EACCES and EPERM share one text, and an errno with no German text falls back to
    // "Systemfehler" with its number, as the EXDEV case expects.
    for (const auto& c : cases) EXPECT_EQ(FileErrorText(c.number), c.text) << c.number;
}

}  // namespace
}  // namespace kaldex
