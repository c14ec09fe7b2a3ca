// The credentials file of unattended log-ins: what a line may hold, what
// it means, the faults by line, and files others could read refused.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "session/credentials_file.h"
#include "support/temp_directory.h"

namespace kaldex {
namespace {

// byHardware is true when the key is a hardware address and false for an IP address. line is the
// line of the file the entry came from.
struct Entry {
    std::string router;
    bool byHardware;
    std::string password;
    int line;
};

// Copies the routers in file order, so comparing vectors also checks the order.
std::vector<Entry> EntriesOf(const CredentialsResult& result) {
    std::vector<Entry> entries;
    for (const RouterCredential& c : result.routers) entries.push_back({c.router, c.byHardware, c.password, c.line});
    return entries;
}

// The equality and PrintTo live in the same unnamed namespace as Entry, so EXPECT_EQ on vectors of
// Entry finds them by argument-dependent lookup.
bool operator==(const Entry& a, const Entry& b) {
    return a.router == b.router && a.byHardware == b.byHardware && a.password == b.password && a.line == b.line;
}

void PrintTo(const Entry& e, std::ostream* out) {
    *out << "{" << e.router << (e.byHardware ? " hw" : " ip") << " '" << e.password << "' line " << e.line << "}";
}

// Hardware keys with colons or capitals are stored in dash-separated lower case. Comments, blank
// lines and CR before the newline are skipped, but still counted, so the fourth and sixth lines
// keep their numbers. A quoted password takes blanks, '#' and the escapes \" and \\. An unquoted
// one is taken byte for byte. Empty text yields no entries and still kRead.
TEST(CredentialsFile, WhatALineMeans) {
    struct Case {
        const char* text;
        std::vector<Entry> expected;
    };
    const Case cases[] = {
        {"00-80-12-4e-00-01 geheim\n", {{"00-80-12-4e-00-01", true, "geheim", 1}}},
        // Colons and capitals name the same router; the key is kept as the scan writes it.
        {"00:80:12:4E:00:0A\tgeheim", {{"00-80-12-4e-00-0a", true, "geheim", 1}}},
        {"  192.168.1.7   pw  # the lab\n", {{"192.168.1.7", false, "pw", 1}}},
        {"# all routers\n\n   \n10.0.0.1 a\r\n# end\n10.0.0.2 b\n",
         {{"10.0.0.1", false, "a", 4}, {"10.0.0.2", false, "b", 6}}},
        // Quoted: blanks, '#', and the two escapes; an empty password.
        {"10.0.0.1 \"zwei Worte\"", {{"10.0.0.1", false, "zwei Worte", 1}}},
        {"10.0.0.1 \"a#b\" # not part of it", {{"10.0.0.1", false, "a#b", 1}}},
        {R"(10.0.0.1 "q\"b\\s")", {{"10.0.0.1", false, "q\"b\\s", 1}}},
        {"10.0.0.1 \"\"", {{"10.0.0.1", false, "", 1}}},
        // An unquoted word is taken as it stands, a backslash too.
        {R"(10.0.0.1 a\b)", {{"10.0.0.1", false, "a\\b", 1}}},
        {"10.0.0.1 0123456789", {{"10.0.0.1", false, "0123456789", 1}}},
        // Bytes stay bytes (a Latin-1 "ä").
        {"10.0.0.1 k\xE4se", {{"10.0.0.1", false, "k\xE4se", 1}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // The second argument is the file name the messages quote.
        const CredentialsResult result = ParseCredentials(c.text, "zugang");
        EXPECT_EQ(result.status, CredentialsStatus::kRead) << c.text << "\n" << result.message;
        EXPECT_EQ(EntriesOf(result), c.expected) << c.text;
    }
}

// Each case must leave no routers at all, so one bad line discards the whole file. Examples: ten
// characters are the limit, so "01234567890" and a quoted ten with a trailing blank both fail. A
// duplicate is found after the hardware key is normalised, and its message names the earlier line.
TEST(CredentialsFile, FaultsNameTheFileTheLineAndWhy) {
    struct Case {
        const char* text;
        int line;
        MessageId reason;
        const char* message;
    };
    const Case cases[] = {
        {"router1 geheim", 1, MessageId::CredentialsBadRouter,
         "Die Zugangsdatei 'zugang' ist in Zeile 1 fehlerhaft: 'router1' ist weder eine Hardware-Adresse noch eine "
         "IP-Adresse."},
        {"# x\n00-80-12-4e-00:01 pw", 2, MessageId::CredentialsBadRouter, nullptr},
        {"10.0.0.256 pw", 1, MessageId::CredentialsBadRouter, nullptr},
        {"10.0.0.1", 1, MessageId::CredentialsNoPassword,
         "Die Zugangsdatei 'zugang' ist in Zeile 1 fehlerhaft: Nach dem Router fehlt das Paßwort (\"\" für keines)."},
        {"10.0.0.1   # only a comment", 1, MessageId::CredentialsNoPassword, nullptr},
        {"10.0.0.1 \"offen", 1, MessageId::CredentialsOpenQuote,
         "Die Zugangsdatei 'zugang' ist in Zeile 1 fehlerhaft: Das Anführungszeichen wird nicht geschlossen."},
        {R"(10.0.0.1 "a\nb")", 1, MessageId::CredentialsBadEscape,
         "Die Zugangsdatei 'zugang' ist in Zeile 1 fehlerhaft: Im Paßwort darf nach \\ nur \" oder \\ stehen."},
        {"10.0.0.1 \"a\\", 1, MessageId::CredentialsBadEscape, nullptr},
        {"10.0.0.1 01234567890", 1, MessageId::CredentialsTooLong,
         "Die Zugangsdatei 'zugang' ist in Zeile 1 fehlerhaft: Das Paßwort ist länger als 10 Zeichen."},
        {"10.0.0.1 \"0123456789 \"", 1, MessageId::CredentialsTooLong, nullptr},
        {"10.0.0.1 zwei Worte", 1, MessageId::CredentialsTrailing,
         "Die Zugangsdatei 'zugang' ist in Zeile 1 fehlerhaft: Nach dem Paßwort steht noch etwas: 'Worte'"},
        {"10.0.0.1 \"a\"b", 1, MessageId::CredentialsTrailing, nullptr},
        {"10.0.0.1 a\"b\"", 1, MessageId::CredentialsTrailing, nullptr},
        {"00-80-12-4e-00-01 a\n\n00:80:12:4E:00:01 b", 3, MessageId::CredentialsDuplicate,
         "Die Zugangsdatei 'zugang' ist in Zeile 3 fehlerhaft: Der Router '00-80-12-4e-00-01' steht schon in Zeile 1."},
    };
    for (const Case& c : cases) {
        const CredentialsResult result = ParseCredentials(c.text, "zugang");
        EXPECT_EQ(result.status, CredentialsStatus::kMalformed) << c.text;
        EXPECT_EQ(result.line, c.line) << c.text;
        EXPECT_EQ(result.reason, c.reason) << c.text << "\n" << result.message;
        EXPECT_TRUE(result.routers.empty()) << c.text;
        // Cases without a message check only status, line and reason.
        if (c.message != nullptr) {
            EXPECT_EQ(result.message, c.message);
        }
    }
}

// Any group or other permission bit gives kTooOpen and no routers, even 0601 or 0620. Owner-only
// modes, 0600 and read-only 0400, are read. A refused result reports the mode it found.
TEST(CredentialsFile, AFileThatGroupOrOthersMayAccessIsRefused) {
    test::TempDirectory dir;
    const std::string path = dir.File("zugang");
    std::ofstream(path) << "10.0.0.1 geheim\n";
    struct Case {
        mode_t mode;
        CredentialsStatus status;
    };
    const Case cases[] = {
        {0600, CredentialsStatus::kRead},    {0400, CredentialsStatus::kRead},    {0640, CredentialsStatus::kTooOpen},
        {0604, CredentialsStatus::kTooOpen}, {0620, CredentialsStatus::kTooOpen}, {0601, CredentialsStatus::kTooOpen},
        {0644, CredentialsStatus::kTooOpen},
    };
    for (const Case& c : cases) {
        // ASSERT, since after a failed chmod the status check would test the wrong mode.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const CredentialsResult result = ReadCredentialsFile(path);
        EXPECT_EQ(result.status, c.status) << std::oct << c.mode;
        if (c.status == CredentialsStatus::kRead) {
            ASSERT_EQ(result.routers.size(), 1u);
            EXPECT_EQ(result.routers[0].password, "geheim");
        } else {
            EXPECT_EQ(result.mode, c.mode);
            EXPECT_TRUE(result.routers.empty());
        }
    }
    // Back to 0644 to check the full text, which quotes the path and mode and ends with the chmod
    // 600 command.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(ReadCredentialsFile(path).message,
              "Die Zugangsdatei '" + path +
                  "' ist für Gruppe oder andere zugänglich (Modus 0644). Sie enthält Paßwörter und wird so nicht "
                  "verwendet: chmod 600 " +
                  path);

    // A missing file is kUnreadable, and the message ends in the system's error text. A directory
    // is unreadable too.
    const CredentialsResult missing = ReadCredentialsFile(dir.File("fehlt"));
    EXPECT_EQ(missing.status, CredentialsStatus::kUnreadable);
    EXPECT_EQ(missing.message,
              "Die Zugangsdatei '" + dir.File("fehlt") + "' kann nicht gelesen werden: Datei oder Verzeichnis nicht vorhanden");
    EXPECT_EQ(ReadCredentialsFile(dir.Path()).status, CredentialsStatus::kUnreadable);
}

// A hardware match wins even over an IP entry earlier in the file. Without one, the IP address
// decides. An empty or unlisted IP address finds nothing.
TEST(CredentialsFile, AHardwareAddressWeighsMoreThanAnAddress) {
    const CredentialsResult result =
        ParseCredentials("10.0.0.5 address\n00-80-12-4e-00-05 hardware\n10.0.0.6 other\n", "zugang");
    ASSERT_EQ(result.status, CredentialsStatus::kRead);
    EXPECT_EQ(FindCredential(result.routers, "00-80-12-4e-00-05", "10.0.0.5")->password, "hardware");
    EXPECT_EQ(FindCredential(result.routers, "00-80-12-4e-00-99", "10.0.0.5")->password, "address");
    EXPECT_EQ(FindCredential(result.routers, "00-80-12-4e-00-99", ""), nullptr);
    EXPECT_EQ(FindCredential(result.routers, "00-80-12-4e-00-99", "10.0.0.7"), nullptr);
}

}  // namespace
}  // namespace kaldex
