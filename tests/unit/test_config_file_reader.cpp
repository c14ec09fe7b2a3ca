/*
 * Checks the reader of router configuration files: which fault code, line and column each kind of
 * bad line yields, how tokens become field values, how many entries each table takes, when host
 * names need a name service, and that a failed read changes nothing. Each case goes through the
 * fixture's Read, which parses the same bytes from a file and from memory and requires both to
 * agree. A fake network database serves protocol and service names for every fixture test, and
 * protocol tables are reset after each one. Writer-to-reader round trips check that what the
 * writer produces reads back to equal lists and regenerates identical text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "config/config_file_reader.h"
#include "config/config_file_writer.h"
#include "config/protocol_tables.h"
#include "config/service_text.h"
#include "config/text.h"
#include "config_file_support.h"
#include "support/fake_names.h"

namespace kaldex {
namespace {

using test::AddRoute;
using test::AddTarget;
using test::FakeNameService;
using test::FakeNetworkDatabase;
using test::ScopedNameResolution;
using test::ScopedNetworkDatabase;
using test::TempDirectory;
using test::WriteBytes;

// A valid target line; its fields begin at columns 1, 10, 18, 22, 27, 30,
// 32, 34, 36 and 46.
constexpr const char* kTarget = "10.0.0.2 0401111 x75 null 20 0 1 0 nora/pilz nora/pilz\n";
// Fields are netmask, match and gateway, in the columns the route cases expect (1, then 10, then
// 20). The match lies inside the mask, so the line is valid.
constexpr const char* kRoute = "255.255.255.0 10.1.2.0 10.0.0.1\n";
// Fields are send mask, send match, receive mask, receive match, service and action. The receive
// pair is not all zero, so this is an ordinary rule and never counts as the closing default rule.
constexpr const char* kFilter = "0.0.0.0 0.0.0.0 255.255.255.0 10.1.2.0 ftp 1\n";

// Line 3 opens the targets; the first target is line 4.
std::string File(const std::string& targets, const std::string& routes = "", const std::string& filters = "") {
    return "# header\n#\nLine_Targets:\n" + targets + "Routing_Data:\n" + routes + "Filter_Data:\n" + filters;
}

// Plain concatenation; n of zero or less gives an empty string, which leaves the section empty.
std::string Repeat(const std::string& line, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line;
    return out;
}

// Compares two lists entry by entry with the list's own comparison, so it checks whatever that
// comparison looks at rather than identity of the records.
template <class T>
void ExpectSameLists(const RecordList<T>& a, const RecordList<T>& b) {
    // ASSERT rather than EXPECT: on a count mismatch the loop would read past the end of the
    // shorter list.
    ASSERT_EQ(a.Count(), b.Count());
    // ElementAt is 1-based, so the loop runs from 1 to Count inclusive.
    for (std::size_t i = 1; i <= a.Count(); ++i)
        EXPECT_EQ(a.Compare(*a.ElementAt(i), *b.ElementAt(i)), 0) << "entry " << i;
}

class ConfigFileReaderTest : public ::testing::Test {
protected:
    // database_ is built from services_, so services_ must stay declared above it; members are
    // initialised in declaration order.
    ConfigFileReaderTest() : database_(services_) {}
    // Runs after every fixture test. The round trip adds a layer-2 definition to the shared
    // tables, which later tests would otherwise see.
    void TearDown() override { ResetProtocolTables(); }

    // Each content is read from memory too, as the history reads its
    // versions: the same result, and on success the same lists.
    ConfigReadResult Read(const std::string& content, std::uint8_t lineType = kLineDialUp) {
        const std::string path = dir_.File("in.cfg");
        WriteBytes(path, content);
        // Reads into the fixture's lists, which keep whatever an earlier call left. TimeoutValues
        // relies on a successful read replacing their contents rather than appending.
        const ConfigReadResult result = ReadConfigurationFile(path, lineType, targets_, routes_, filters_);
        TargetList targets = MakeTargetList();
        RouteList routes = MakeRouteList();
        FilterList filters = MakeFilterList();
        // Fresh, empty lists for the text read. After a failure they can differ from the fixture
        // lists, which is why lists are compared only on success.
        const ConfigReadResult fromText = ReadConfigurationText(content, lineType, targets, routes, filters);
        // Only code, line and column are compared. systemError belongs to the file path alone,
        // since text has no open step that could fail.
        EXPECT_EQ(fromText.code, result.code);
        EXPECT_EQ(fromText.line, result.line);
        EXPECT_EQ(fromText.column, result.column);
        if (result.code == kConfigReadOk) {
            ExpectSameLists(targets, targets_);
            ExpectSameLists(routes, routes_);
            ExpectSameLists(filters, filters_);
        }
        return result;
    }

    FakeNetworkDatabase services_;
    ScopedNetworkDatabase database_;
    TempDirectory dir_;
    TargetList targets_ = MakeTargetList();
    RouteList routes_ = MakeRouteList();
    FilterList filters_ = MakeFilterList();
};

TEST_F(ConfigFileReaderTest, FaultCodesLinesAndColumns) {
    struct Case {
        const char* name;
        std::string content;
        int code, line, column;
        // Defaults to dial-up, so only the leased-line cases name a line type.
        std::uint8_t lineType = kLineDialUp;
    };
    const Case cases[] = {
        // Structure.
        {"Routing_Data: as first data line", "# c\n\n  Routing_Data:\n", 10, 3, 1},
        {"empty file", "", 10, 0, 0},
        {"only comments", "#\n \t \n#x\n", 10, 3, 0},
        {"no Routing_Data:", std::string("Line_Targets:\n") + kTarget + "#\n", 10, 3, 0},
        {"no Filter_Data:", std::string("Line_Targets:\nRouting_Data:\n") + kRoute + "\n", 10, 4, 0},
        // Targets.
        {"host 0.0.0.0", File("0.0.0.0 0401111 x75 null 20 0 1 0\n"), 2, 4, 1},
        {"host not an address", File("  10.0.0 0401111 x75 null 20 0 1 0\n"), 2, 4, 3},
        {"only host", File("10.0.0.2\n"), 3, 4, 9},
        {"phone with a letter", File("10.0.0.2 040a x75 null 20 0 1 0\n"), 3, 4, 10},
        {"phone of 21 digits", File("10.0.0.2 040111111112222222222 x75 null 20 0 1 0\n"), 3, 4, 10},
        {"FV64S phone", File(kTarget), 3, 4, 10, kLineFV64S},
        {"layer-2 name", File("10.0.0.2 0401111 x76 null 20 0 1 0\n"), 4, 4, 18},
        {"layer-3 name", File("10.0.0.2 0401111 x75 nul 20 0 1 0\n"), 4, 4, 22},
        {"only four tokens", File("10.0.0.2 0401111 x75 null\n"), 5, 4, 26},
        {"four tokens and blanks", File("10.0.0.2 0401111 x75 null \t\n"), 5, 4, 28},
        {"timeout 4", File("10.0.0.2 0401111 x75 null 4 0 1 0\n"), 5, 4, 27},
        {"option M", File("10.0.0.2 0401111 x75 null 20 2 1 0\n"), 6, 4, 30},
        {"option B", File("10.0.0.2 0401111 x75 null 20 0 x 0\n"), 7, 4, 32},
        {"option C missing", File("10.0.0.2 0401111 x75 null 20 0 1\n"), 8, 4, 33},
        {"two slashes", File("10.0.0.2 0401111 x75 null 20 0 1 0 a/b/c\n"), 9, 4, 36},
        {"39 characters without slash", File("10.0.0.2 0401111 x75 null 20 0 1 0 a/b " + std::string(39, 'p') + "\n"),
         9, 4, 40},
        {"eleventh token", File("10.0.0.2 0401111 x75 null 20 0 1 0 a/b c/d e\n"), 10, 4, 44},
        // Routes (line 5).
        {"match outside the mask", File("", "255.255.255.0 10.1.2.3 10.0.0.1\n"), 13, 5, 1},
        {"match under mask 0", File("", "0.0.0.0 10.0.0.0 10.0.0.1\n"), 13, 5, 1},
        {"netmask", File("", "255.255.255 10.1.2.0 10.0.0.1\n"), 11, 5, 1},
        {"match missing", File("", "255.0.0.0\n"), 12, 5, 10},
        {"name under a net mask", File("", "255.0.0.0 gw.example.org 10.0.0.1\n"), 12, 5, 11},
        {"gateway missing", File("", "255.0.0.0 10.0.0.0 \n"), 14, 5, 20},
        {"gateway 0.0.0.0", File("", "255.0.0.0 10.0.0.0 0.0.0.0\n"), 14, 5, 20},
        {"fourth route token", File("", "255.0.0.0 10.0.0.0 10.0.0.1 x\n"), 10, 5, 29},
        // Filters (line 6).
        {"receive pair", File("", "", "0.0.0.0 0.0.0.0 255.255.255.0 10.1.2.3 all 1\n"), 13, 6, 17},
        {"receive mask missing", File("", "", "0.0.0.0 0.0.0.0\n"), 11, 6, 16},
        {"bare port", File("", "", "0.0.0.0 0.0.0.0 0.0.0.0 0.0.0.0 21 1\n"), 15, 6, 33},
        {"service missing", File("", "", "0.0.0.0 0.0.0.0 0.0.0.0 0.0.0.0\n"), 15, 6, 32},
        {"action 2", File("", "", "0.0.0.0 0.0.0.0 0.0.0.0 0.0.0.0 all 2\n"), 16, 6, 37},
        {"action missing", File("", "", "0.0.0.0 0.0.0.0 0.0.0.0 0.0.0.0 all\n"), 16, 6, 36},
        {"seventh filter token", File("", "", "0.0.0.0 0.0.0.0 0.0.0.0 0.0.0.0 all 1 1\n"), 16, 6, 39},
        // Limits: column 0 at the line that would exceed the table.
        {"31st target", File(Repeat(kTarget, 31)), 1, 34, 0},
        {"second target on a leased line", File(Repeat(kTarget, 2)), 1, 5, 0, kLineFVS01},
        {"65th route", File("", Repeat(kRoute, 65)), 1, 69, 0},
        {"64th ordinary filter", File("", "", Repeat(kFilter, 64)), 1, 69, 0},
        {"after the 64th entry",
         File("", "", Repeat(kFilter, 63) + "0.0.0.0 0.0.0.0 0.0.0.0 0.0.0.0 all 1\n" + kFilter), 1, 70, 0},
        // A faulty line is reported as such even where the table is full.
        {"fault beats the limit", File(Repeat(kTarget, 30) + "0.0.0.0\n"), 2, 34, 1},
    };
    for (const Case& c : cases) {
        // Names the case, so a failing expectation in the loop shows which row it came from.
        SCOPED_TRACE(c.name);
        const ConfigReadResult result = Read(c.content, c.lineType);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.line, c.line);
        EXPECT_EQ(result.column, c.column);
    }
}

TEST_F(ConfigFileReaderTest, TimeoutValues) {
    struct Case {
        const char* token;
        int code;
        std::int32_t value;
    };
    // Tokens follow C prefix rules: "0x10" is hex 16 and "010" octal 8, so "09" is not a number,
    // "0x" has no digits and the long token overflows. The values 1 to 4 are rejected, while 0 and
    // 5 are accepted.
    const Case cases[] = {
        {"0", 0, 0},   {"5", 0, 5},  {"0x10", 0, 16}, {"010", 0, 8},         {"32000", 0, 32000},
        {"1", 5, 0},   {"2", 5, 0},  {"3", 5, 0},     {"4", 5, 0},           {"-1", 5, 0},
        {"20s", 5, 0}, {"09", 5, 0}, {"0x", 5, 0},    {"99999999999", 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        const ConfigReadResult result = Read(File(std::string("10.0.0.2 0401111 x75 null ") + c.token + " 0 1 0\n"));
        EXPECT_EQ(result.code, c.code);
        if (c.code == 0) {
            ASSERT_EQ(targets_.Count(), 1u);
            EXPECT_EQ(targets_.ElementAt(1)->timeout, c.value);
        } else {
            // Every rejected timeout points at column 27, where the timeout token starts in the
            // line built below.
            EXPECT_EQ(result.column, 27);
        }
    }
}

TEST_F(ConfigFileReaderTest, MinimalFileLeavesOnlyTheDefaultRule) {
    // Preloads a target, so an empty target section must clear the list, not just add nothing.
    targets_.Append(CloneTarget(MakeDefaultTarget()));
    const ConfigReadResult result = Read("# saved\n\nLine_Targets:\n# none\nRouting_Data:\n\nFilter_Data:\n");
    ASSERT_EQ(result.code, 0);
    EXPECT_EQ(targets_.Count(), 0u);
    EXPECT_EQ(routes_.Count(), 0u);
    // An empty filter section still yields exactly one rule, the default accept.
    ASSERT_EQ(filters_.Count(), 1u);
    EXPECT_EQ(CompareFilters(*filters_.ElementAt(1), DefaultAcceptFilter()), 0);
}

TEST_F(ConfigFileReaderTest, FieldValues) {
    // The first line uses a tab separator, upper-case protocol names and a CRLF ending, all of
    // which must be accepted. A single password without a slash, such as "user", is stored with a
    // slash appended.
    const std::string content = File("10.0.0.2\t0401111s X75 NULL 0 1 0 1 user " + std::string(38, 'q') + "\r\n" +
                                         "10.0.0.3 1 PPP ppp 5 0 1 0 / " + std::string(19, 'u') + "/" +
                                         std::string(19, 'p') + "\n" + "10.0.0.4 2 hdlc t70nl 70 0 0 0\n",
                                     "255.255.255.255 10.9.9.9 10.0.0.2\n",
                                     "255.255.255.255 10.0.0.5 0.0.0.0 0.0.0.0 21/tcp 0\n"
                                     "0.0.0.0 0.0.0.0 255.0.0.0 10.0.0.0 0x35/udp 1\n"
                                     "0.0.0.0 0.0.0.0 0.0.0.0 0.0.0.0 ntp 1\n");
    ASSERT_EQ(Read(content).code, 0);

    ASSERT_EQ(targets_.Count(), 3u);
    const ConnectionTarget& first = *targets_.ElementAt(1);
    EXPECT_EQ(first.layer2, Layer2Definitions().At(0));
    EXPECT_EQ(first.layer2Type, kLayer2BaseX75);
    EXPECT_EQ(first.layer3, Layer3Definitions().At(0));
    EXPECT_EQ(first.layer3Type, kLayer3BaseNull);
    EXPECT_EQ(TextOf(first.phoneNumber), "0401111s");
    // Tokens six to eight map to manualOnly, bundling and compression in that order: "0 1 0 1" is
    // timeout 0, then M=1, B=0, C=1.
    EXPECT_EQ(first.manualOnly, 1);
    EXPECT_EQ(first.bundling, 0);
    EXPECT_EQ(first.compression, 1);
    EXPECT_EQ(TextOf(first.senderPassword), "user/");
    // 38 characters plus the appended slash reach 39. The 39-character token in the fault cases
    // fails at its end, column 40.
    EXPECT_EQ(TextOf(first.receiverPassword), std::string(38, 'q') + "/");  // 39 with the "/"
    EXPECT_EQ(first.addDefaultRoute, 0);
    // Neither field comes from the line, so both stay 0.
    EXPECT_EQ(first.slot, 0);

    const ConnectionTarget& second = *targets_.ElementAt(2);
    EXPECT_EQ(second.layer2, Layer2Definitions().At(kPppProtocolIndex));
    EXPECT_EQ(TextOf(second.senderPassword), "");  // "/" holds the place of no password
    // A 39-character token with its own slash is stored as written.
    EXPECT_EQ(TextOf(second.receiverPassword), std::string(19, 'u') + "/" + std::string(19, 'p'));
    EXPECT_EQ(targets_.ElementAt(3)->layer3, Layer3Definitions().At(1));

    ASSERT_EQ(routes_.Count(), 1u);
    EXPECT_EQ(TextOf(routes_.ElementAt(1)->match), "10.9.9.9");

    // The section ends with an ordinary rule, so default-accept follows.
    ASSERT_EQ(filters_.Count(), 4u);
    const FilterEntry& f1 = *filters_.ElementAt(1);
    EXPECT_EQ(TextOf(f1.sendMask), "255.255.255.255");
    EXPECT_EQ(TextOf(f1.sendMatch), "10.0.0.5");
    // "21/tcp" gives protocol 6 and port 21, "0x35/udp" gives 17 and 53 in hex, and "ntp" comes
    // from the fake service database as 123.
    EXPECT_EQ(f1.protocol, 6);
    EXPECT_EQ(f1.port, 21);
    EXPECT_EQ(f1.action, 0);
    EXPECT_EQ(filters_.ElementAt(2)->protocol, 17);
    EXPECT_EQ(filters_.ElementAt(2)->port, 53);
    EXPECT_EQ(filters_.ElementAt(3)->port, 123);
    EXPECT_EQ(CompareFilters(*filters_.ElementAt(4), DefaultAcceptFilter()), 0);
}

TEST_F(ConfigFileReaderTest, SixtyThreeRulesAndTheirDefault) {
    const char* reject = "0.0.0.0 0.0.0.0 0.0.0.0 0.0.0.0 all 0\n";
    // The closing all-zero "all 0" rule matches the default reject and is kept as the 64th entry;
    // no default accept is added after it.
    ASSERT_EQ(Read(File("", "", Repeat(kFilter, 63) + reject)).code, 0);
    ASSERT_EQ(filters_.Count(), 64u);
    EXPECT_EQ(CompareFilters(*filters_.ElementAt(64), DefaultRejectFilter()), 0);

    // All three tables at their limits at once: 30 targets, 64 routes, and 63 ordinary rules plus
    // the default the reader appends.
    ASSERT_EQ(Read(File(Repeat(kTarget, 30), Repeat(kRoute, 64), Repeat(kFilter, 63))).code, 0);
    EXPECT_EQ(targets_.Count(), 30u);
    EXPECT_EQ(routes_.Count(), 64u);
    EXPECT_EQ(filters_.Count(), 64u);
}

TEST_F(ConfigFileReaderTest, NamesNeedTheNameService) {
    const std::string content =
        File("gw.example.org 0401111 ppp ppp 70 0 0 0\n", "255.255.255.255 host.example.org gw.example.org\n");
    // Without a name service the host name is no address, so the target line fails.
    EXPECT_EQ(Read(content).code, kConfigBadAddress);

    FakeNameService names({{0x0A000001, "gw.example.org"}, {0x0A000002, "host.example.org"}});
    ScopedNameResolution resolution(names);
    ASSERT_EQ(Read(content).code, 0);
    // Names stay as text once resolved; they are not replaced by addresses.
    EXPECT_EQ(TextOf(targets_.ElementAt(1)->hostName), "gw.example.org");
    EXPECT_EQ(TextOf(routes_.ElementAt(1)->match), "host.example.org");
}

TEST_F(ConfigFileReaderTest, AllOrNothing) {
    RouterConfiguration config;
    TargetList targets = MakeTargetList();
    targets.Append(CloneTarget(MakeDefaultTarget()));
    FilterList filters = MakeFilterList();
    EnsureDefaultFilter(filters);
    // The configuration starts from a known state: one default target, no routes and one default
    // filter. The failed read below must leave exactly this.
    config.Adopt(std::move(targets), MakeRouteList(), std::move(filters));
    config.settings.lineType = kLineFVS02;
    const std::string path = dir_.File("config.cfg");

    // The fault is in the very last line; nothing before it may stay.
    WriteBytes(path, File(kTarget, kRoute, std::string(kFilter) + "0.0.0.0 0.0.0.0 0.0.0.0 0.0.0.0 21 1\n"));
    // This overload takes the line type from config.settings, not from an argument.
    const ConfigReadResult failed = ReadConfigurationFile(path, config);
    EXPECT_EQ(failed.code, kConfigBadService);
    ASSERT_EQ(config.targets.Count(), 1u);
    EXPECT_EQ(CompareTargets(*config.targets.ElementAt(1), MakeDefaultTarget()), 0);
    EXPECT_EQ(config.routes.Count(), 0u);
    // Still the single default filter: neither the two parsed rules nor an appended default were
    // kept.
    EXPECT_EQ(config.filters.Count(), 1u);

    // The line type of the settings counts: one target on a leased line.
    WriteBytes(path, File(Repeat(kTarget, 2)));
    EXPECT_EQ(ReadConfigurationFile(path, config).code, kConfigTooManyEntries);

    WriteBytes(path, File(kTarget, kRoute, kFilter));
    ASSERT_EQ(ReadConfigurationFile(path, config).code, 0);
    EXPECT_EQ(TextOf(config.targets.ElementAt(1)->hostName), "10.0.0.2");
    EXPECT_EQ(config.routes.Count(), 1u);
    EXPECT_EQ(config.filters.Count(), 2u);
    // The snapshots still hold the router's state for a cancel.
    ASSERT_EQ(config.targetSnapshot.Count(), 1u);
    EXPECT_EQ(CompareTargets(*config.targetSnapshot.ElementAt(1), MakeDefaultTarget()), 0);
    // Snapshots still hold what Adopt stored, so a cancel can restore the earlier state.
    EXPECT_EQ(config.routeSnapshot.Count(), 0u);
}

TEST_F(ConfigFileReaderTest, FilesThatCannotBeRead) {
    const ConfigReadResult missing =
        ReadConfigurationFile(dir_.File("none.cfg"), kLineDialUp, targets_, routes_, filters_);
    EXPECT_EQ(missing.code, kConfigOpenFailed);
    EXPECT_EQ(missing.systemError, ENOENT);
    // The message joins a fixed text with the system's text for ENOENT, so its second line depends
    // on the platform's locale.
    EXPECT_EQ(ReadErrorMessage(missing), "Fehler beim Öffnen der Datei!\nDatei oder Verzeichnis nicht vorhanden");

    const ConfigReadResult directory = ReadConfigurationFile(dir_.Path(), kLineDialUp, targets_, routes_, filters_);
    EXPECT_EQ(directory.code, kConfigOpenFailed);
    // A directory also ends as kConfigOpenFailed; only systemError tells the two cases apart.
    EXPECT_EQ(directory.systemError, EISDIR);
}

TEST(ConfigReadMessages, CodeTextWithLineAndColumn) {
    // Aggregate order is code, line, column, systemError. The message puts line and column first,
    // then the code's own text.
    EXPECT_EQ(ReadErrorMessage({kConfigMaskMatchCombination, 5, 1, 0}),
              "Lesefehler in Zeile 5, Spalte 1.\nKombination Maske/Vergleichswert!");
    EXPECT_EQ(ReadErrorMessage({kConfigTooManyEntries, 34, 0, 0}),
              "Lesefehler in Zeile 34, Spalte 0.\nDie Liste enthält zuviele Einträge!");
    EXPECT_EQ(ReadErrorMessage({kConfigBadOptionM, 4, 30, 0}),
              "Lesefehler in Zeile 4, Spalte 30.\n"
              "Ungültiger Wert für Option 'M'! Erlaubt sind die Werte 0 und 1.");
    // A value-initialised result has no code text, so the message is empty.
    EXPECT_EQ(ReadErrorMessage({}), "");
}

// The field rule of the dialogs and the stricter one of the files.
TEST(ServiceRules, FieldAndFileTexts) {
    FakeNetworkDatabase database;
    ScopedNetworkDatabase scoped(database);
    struct Case {
        const char* text;
        bool field;
        bool file;
        std::int32_t protocol, port;  // of the file rule
    };
    // The dialog rule also accepts an empty field and "ALLES"; the file rule does not. Both reject
    // a bare port, an unknown protocol, a sign, a missing part and inner blanks. "025/udp" is
    // octal 21, and 70000 passes, as ports are not limited to 16 bits.
    const Case cases[] = {
        {"", true, false, 0, 0},         {"ALLES", true, false, 0, 0},
        {"all", true, true, 0, 0},       {"ftp", true, true, 6, 21},
        {"domain", true, true, 6, 53},   {"ntp", true, true, 17, 123},
        {"21/tcp", true, true, 6, 21},   {"0x15/tcp", true, true, 6, 21},
        {"025/udp", true, true, 17, 21}, {"70000/udp", true, true, 17, 70000},
        {"21", false, false, 0, 0},      {"21/xyz", false, false, 0, 0},
        {"-1/tcp", false, false, 0, 0},  {"/tcp", false, false, 0, 0},
        {"80/", false, false, 0, 0},     {"al", false, false, 0, 0},
        {"odd", false, false, 0, 0},     {"21 /tcp", false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsValidService(c.text), c.field);
        const auto value = ParseFileService(c.text);
        ASSERT_EQ(value.has_value(), c.file);
        if (value) {
            EXPECT_EQ(value->protocol, c.protocol);
            EXPECT_EQ(value->port, c.port);
        }
    }
    // "Alle" is also read as the all-service, giving port 0.
    const auto alle = ServiceValueOf("Alle");
    ASSERT_TRUE(alle.has_value());
    EXPECT_EQ(alle->port, 0);
    EXPECT_EQ(ServiceValueOf("0x50/tcp")->port, 80);
}

// The platform's databases: whatever name they give reads back to the same service.
TEST(ServiceRules, SystemDatabasesReadBackTheirOwnTexts) {
    NetworkDatabase& system = SystemNetworkDatabase();
    // Skips on a system whose protocols database lacks tcp and udp, since every expectation below
    // depends on it.
    if (system.ProtocolNumber("tcp") != 6 || system.ProtocolNumber("udp") != 17)
        GTEST_SKIP() << "no protocols database";
    EXPECT_EQ(system.ProtocolName(17), "udp");
    for (const ServiceValue service :
         {ServiceValue{6, 21}, ServiceValue{17, 53}, ServiceValue{6, 8080}, ServiceValue{17, 70000}}) {
        // Whatever name or number form the system databases choose, the text must pass both the
        // file rule and the dialog rule.
        const std::string text = ServiceText(service.protocol, service.port, "all");
        SCOPED_TRACE(text);
        const auto back = ParseFileService(text);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->protocol, service.protocol);
        EXPECT_EQ(back->port, service.port);
        EXPECT_TRUE(IsValidService(text));
    }
}

// --- round trip --------------------------------------------------------------

void AddFilter(FilterList& list, const char* mask, const char* match, int protocol, int port, int action) {
    // Starts from a value-initialised entry, so every field not set below is zero.
    FilterEntry* f = CloneFilter(FilterEntry{});
    CopyText(f->sendMask, mask);
    CopyText(f->sendMatch, match);
    // The receive pair is fixed at all zeros; only the send side and the service vary.
    CopyText(f->receiveMask, "0.0.0.0");
    CopyText(f->receiveMatch, "0.0.0.0");
    f->protocol = protocol;
    f->port = port;
    f->action = action;
    list.Append(f);
}

TEST_F(ConfigFileReaderTest, WriterToReaderRoundTrip) {
    // Copies the first layer-2 definition under a new name, so the writer must emit a protocol
    // name that is not built in.
    Layer2Protocol x75long = *Layer2Definitions().At(0);
    CopyText(x75long.name, "x75long");
    x75long.modulo = 128;
    x75long.windowsize = 100;
    // Add must succeed before any target can refer to "x75long".
    ASSERT_TRUE(Layer2Definitions().Add(x75long));
    FakeNameService names(
        {{0x0A000001, "a-rather-long-partner-name.branch.example.org"}, {0x0A000002, "host.example.org"}});
    ScopedNameResolution resolution(names);

    struct Configuration {
        const char* name;
        std::uint8_t lineType;
        std::function<void(TargetList&, RouteList&, FilterList&)> fill;
    };
    const Configuration configurations[] = {
        {"varied", kLineDialUp,
         [](TargetList& t, RouteList& r, FilterList& f) {
             // The phone has 19 digits plus "s", which is within limit (the 21-digit phone fails),
             // and 32000 is the largest timeout the timeout cases accept.
             AddTarget(t, "a-rather-long-partner-name.branch.example.org", "0891234567890123456s", "ppp", "ppp", 32000,
                       1, 1, 1, "", "in/secret");
             AddTarget(t, "10.0.0.2", "0401111", "x75long", "t70nl", 0, 0, 1, 0, "out/pw", "");
             AddTarget(t, "10.0.0.3", "s", "hdlc", "null", 5, 0, 0, 0, "user/", "peer/");
             AddTarget(t, "10.0.0.4", "0402222", "x75", "null", 70, 1, 0, 0, "", "");
             AddRoute(r, "0.0.0.0", "0.0.0.0", "a-rather-long-partner-name.branch.example.org");
             AddRoute(r, "255.255.255.255", "host.example.org", "10.0.0.2");
             AddRoute(r, "255.255.0.0", "172.16.0.0", "10.0.0.3");
             AddFilter(f, "255.255.255.255", "host.example.org", 6, 21, 0);  // "ftp"
             AddFilter(f, "255.255.255.0", "10.1.2.0", 17, 53, 1);           // "53/udp"
             AddFilter(f, "0.0.0.0", "0.0.0.0", 6, 8080, 0);                 // "8080/tcp"
             AddFilter(f, "0.0.0.0", "0.0.0.0", 17, 123, 1);                 // "ntp"
             // Port 70000 must survive both writing and reading.
             AddFilter(f, "255.0.0.0", "10.0.0.0", 6, 70000, 1);             // beyond 16 bits
             AddFilter(f, "255.0.0.0", "10.0.0.0", 0, 0, 0);                 // "all"
             // Closes with an explicit default reject, which the reader keeps instead of appending
             // a default accept.
             f.Append(CloneFilter(DefaultRejectFilter()));
         }},
        {"empty", kLineDialUp, [](TargetList&, RouteList&, FilterList& f) { EnsureDefaultFilter(f); }},
        {"leased line", kLineFV64S,
         [](TargetList& t, RouteList&, FilterList& f) {
             // The only target allowed on this line type; phone "1" passes here, where kTarget's
             // phone fails.
             AddTarget(t, "10.0.0.2", "1", "x75", "null", 20, 0, 0, 1, "a/b", "c/d");
             EnsureDefaultFilter(f);
         }},
        {"full tables", kLineDialUp,
         [](TargetList& t, RouteList& r, FilterList& f) {
             for (int i = 0; i < 30; ++i)
                 AddTarget(t, "10.0.0.2", "0401111", "ppp", "ppp", 70 + i, i >> 2 & 1, i >> 1 & 1, i & 1, "", "");
             for (int i = 0; i < 64; ++i) AddRoute(r, "255.255.255.255", "10.0.0.1", "10.0.0.2");
             // 63 ordinary rules with distinct ports; with the default below the table holds the
             // maximum of 64.
             for (int i = 0; i < 63; ++i) AddFilter(f, "0.0.0.0", "0.0.0.0", 6, 1000 + i, i % 2);
             f.Append(CloneFilter(DefaultAcceptFilter()));
         }},
    };
    for (const Configuration& c : configurations) {
        SCOPED_TRACE(c.name);
        TargetList targets = MakeTargetList();
        RouteList routes = MakeRouteList();
        FilterList filters = MakeFilterList();
        // Only lineType is set; every other setting is zero-initialised.
        RouterSettings settings{};
        settings.lineType = c.lineType;
        c.fill(targets, routes, filters);

        // The same path is overwritten for each configuration.
        const std::string path = dir_.File("round.cfg");
        ASSERT_EQ(WriteConfigurationFile(path, targets, routes, filters, settings), 0);
        const ConfigReadResult result = ReadConfigurationFile(path, c.lineType, targets_, routes_, filters_);
        ASSERT_EQ(result.code, 0) << ReadErrorMessage(result);
        ExpectSameLists(targets, targets_);
        ExpectSameLists(routes, routes_);
        ExpectSameLists(filters, filters_);
        // The text regenerated from the read lists must match the text from the originals, so a
        // second write reproduces the file byte for byte.
        EXPECT_EQ(ConfigurationFileText(targets_, routes_, filters_, settings),
                  ConfigurationFileText(targets, routes, filters, settings));
    }
}

// Files edited on another platform carry a carriage return before each line feed.
TEST_F(ConfigFileReaderTest, CarriageReturnsBeforeLineFeeds) {
    std::string content = File(kTarget, kRoute, kFilter);
    std::string crlf;
    // Turns every line feed into CR LF, comment and header lines included.
    for (char c : content) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_EQ(Read(crlf).code, 0);
    // The last field of each line must not keep the carriage return.
    EXPECT_EQ(TextOf(targets_.ElementAt(1)->receiverPassword), "nora/pilz");
    EXPECT_EQ(TextOf(routes_.ElementAt(1)->gateway), "10.0.0.1");
    // The last token of a filter line is the action; "1" read cleanly means the CR before the LF
    // was dropped.
    EXPECT_EQ(filters_.ElementAt(1)->action, 1);

    // A carriage return elsewhere is part of the text.
    EXPECT_EQ(Read(File("10.0.0.2 0401111 x75 null 20 0 1 0\r\r\n")).code, kConfigBadOptionC);
}

}  // namespace
}  // namespace kaldex
