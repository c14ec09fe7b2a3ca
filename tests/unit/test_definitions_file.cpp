/*
 * Exercises the definitions file that extends the process-wide layer-2 table beside its three
 * built-in entries: what a line may hold, the line and column a fault reports, and how much of the
 * table a fault leaves. The Load helper writes the given text to the definitions path under a
 * temporary directory and loads it, and TearDown resets the tables after each test. Further tests
 * cover the addendum written for X75 blocks that targets use without a definition, the names given
 * to undefined blocks, and taking those names back from a configuration file's listing in a later
 * run.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "config/config_file_reader.h"
#include "config/config_file_writer.h"
#include "config/definitions_file.h"
#include "config/protocol_tables.h"
#include "config/text.h"
#include "config_file_support.h"

namespace kaldex {
namespace {

using test::ReadBytes;
using test::TempDirectory;
using test::WriteBytes;

class DefinitionsFileTest : public ::testing::Test {
protected:
    void TearDown() override { ResetProtocolTables(); }

    // Each call overwrites the same file, so a test's later Load replaces the earlier content.
    DefinitionsLoadResult Load(const std::string& content) {
        const std::string path = FirmwareFilePath(dir_.Path(), kProtocolDefinitionsFileName);
        WriteBytes(path, content);
        return LoadProtocolDefinitions(path);
    }

    TempDirectory dir_;
};

// The five X75 layer-2 parameters, in the order ExpectDefinition and UndefinedTarget take them.
struct Block {
    int blocksize, addr_a, addr_b, modulo, windowsize;
};

// Names are looked up in lower case: "X75Fast" in the file is found as "x75fast".
void ExpectDefinition(const char* name, Block expected) {
    const Layer2Protocol* p = Layer2Definitions().FindByName(name);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_EQ(p->base, kLayer2BaseX75);
    EXPECT_EQ(p->blocksize, expected.blocksize);
    EXPECT_EQ(p->addr_a, expected.addr_a);
    EXPECT_EQ(p->addr_b, expected.addr_b);
    EXPECT_EQ(p->modulo, expected.modulo);
    EXPECT_EQ(p->windowsize, expected.windowsize);
}

// One definition line after a comment and an empty line, so faults are in line 3.
TEST_F(DefinitionsFileTest, SingleLineCases) {
    constexpr auto kLoaded = DefinitionsStatus::kLoaded;
    constexpr auto kRead = DefinitionsStatus::kReadError;
    constexpr auto kInconsistent = DefinitionsStatus::kInconsistent;
    struct Case {
        const char* line;
        DefinitionsStatus status;
        int column;
    };
    // A loaded line makes the count 4, the built-ins plus one. On any fault the count stays 3,
    // because lines from the fault on are not kept. Columns are 1-based: "2:v base=x75 " has 13
    // characters, so a bad key reports column 14. Each tab counts as one column. A missing base
    // points just past the name or the line's end. The built-in x75 block evidently has blocksize
    // 1500 with the default modulus 8 and window 7.
    const Case cases[] = {
        {"2:X75Fast base=X75 blocksize=512", kLoaded, 0},
        {"2:v base=x75 modulo=0x80 windowsize=0x7f", kLoaded, 0},
        {"2:v\tbase=x75  blocksize=010 addr_a=0xff addr_b=255\r", kLoaded, 0},
        {"2:v base=x75 blocksize=100 blocksize=200", kLoaded, 0},
        // Window not below the modulus; same block as "x75"; hdlc and ppp
        // templates have both 0; no layer-3 definitions.
        {"2:short base=x75 windowsize=8", kInconsistent, 0},
        {"2:same base=x75 blocksize=1500", kInconsistent, 0},
        {"2:v base=hdlc", kInconsistent, 0},
        {"2:v base=ppp", kInconsistent, 0},
        {"3:nl base=null", kInconsistent, 0},
        // Read errors at the offending token (after tab conversion).
        {"2:v base=hdlc blocksize=100", kRead, 15},
        {"2:v base=x75 modulo=16", kRead, 14},
        {"2:v base=x75 blocksize", kRead, 14},
        {"2:v base=x75 blocksize=", kRead, 14},
        {"2:v base=x75 blocksize=12x", kRead, 14},
        {"2:v base=x75 blocksize=09", kRead, 14},
        {"2:v\tbase=x75\tblocksize=65536", kRead, 14},
        {"2:v base=x75 addr_a=0", kRead, 14},
        {"2:v base=x75 windowsize=128", kRead, 14},
        {"2:v base=x75 colour=1", kRead, 14},
        {"2: base=x75", kRead, 1},
        {"  x:abc base=x75", kRead, 3},
        {"3:ppp base=ppp", kRead, 1},
        {"2:X75 base=x75 blocksize=99", kRead, 1},
        {"2:abc", kRead, 6},
        {"2:abc   ", kRead, 9},
        {"2:abc bas=x75", kRead, 7},
        {"2:abc base=", kRead, 7},
        {"2:abc base=x75_abcdefghi", kRead, 7},
        {"2:abc base=foo", kRead, 7},
        {"2:abc base=x75zz", kRead, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const DefinitionsLoadResult result = Load(std::string("# protocols\n\n") + c.line + "\n");
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.line, c.status == kLoaded ? 0 : 3);
        EXPECT_EQ(result.column, c.column);
        EXPECT_EQ(Layer2Definitions().Count(), c.status == kLoaded ? 4u : 3u);
    }
}

// Each key overrides its template's value, and the rest comes from the template. An earlier
// definition can serve as a template. Numbers take C prefixes: 0x400 is 1024 and 010 is 8. Names
// are cut to 11 characters, and the first added definition sits at position 3. No layer-3 entries
// are added.
TEST_F(DefinitionsFileTest, ValuesTakenFromTheTemplateAndTheKeys) {
    ASSERT_EQ(Load("2:X75Fast base=X75 blocksize=512\n"
                   "2:x75_1 base=x75 blocksize=2048 modulo=128 windowsize=64\n"
                   "2:x75_2 base=X75_1 blocksize=0x400 addr_a=010\n"
                   "2:ABCDEFGHIJKLMNOP base=x75 blocksize=99\n")
                  .status,
              DefinitionsStatus::kLoaded);
    ExpectDefinition("x75fast", {512, 3, 1, 8, 7});
    ExpectDefinition("x75_1", {2048, 3, 1, 128, 64});
    ExpectDefinition("x75_2", {1024, 8, 1, 128, 64});   // an earlier definition as template
    ExpectDefinition("abcdefghijk", {99, 3, 1, 8, 7});  // name cut to 11 characters
    EXPECT_EQ(Layer2Definitions().IndexOf(Layer2Definitions().FindByName("x75fast")), 3);
    EXPECT_EQ(Layer3Definitions().Count(), 3u);
}

TEST_F(DefinitionsFileTest, FaultsAcrossLines) {
    struct Case {
        const char* name;
        std::string content;
        DefinitionsStatus status;
        int line, column;
        std::size_t count;  // layer-2 definitions afterwards
    };
    std::string full;
    // Blocksizes 1 to 18 keep every block distinct, so only the table's size can stop a line.
    for (int i = 1; i <= 18; ++i) full += "2:d" + std::to_string(i) + " base=x75 blocksize=" + std::to_string(i) + "\n";
    const Case cases[] = {
        {"same name twice", "2:a base=x75 blocksize=1\n#\n 2:A base=x75 blocksize=2\n", DefinitionsStatus::kReadError,
         3, 2, 4},
        {"same block twice", "2:x75a base=x75 blocksize=1\n2:b base=x75a\n", DefinitionsStatus::kInconsistent, 2, 0, 4},
        // The 18th line would be the table's 21st entry.
        {"table full", full, DefinitionsStatus::kReadError, 18, 1, 20},
        // A line longer than 2047 characters comes in pieces, each a line.
        {"long line", "#" + std::string(2046, 'c') + "2:x base=x75 blocksize=1\n2:y base=ppp\n",
         DefinitionsStatus::kInconsistent, 3, 0, 4},
        {"long line split in a token", "#" + std::string(2047, 'c') + "2:x base=x75\n", DefinitionsStatus::kReadError,
         2, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DefinitionsLoadResult result = Load(c.content);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.line, c.line);
        EXPECT_EQ(result.column, c.column);
        EXPECT_EQ(Layer2Definitions().Count(), c.count);
    }
}

// A missing file counts as loaded but resets the table to the built-ins, dropping the definition
// loaded first.
TEST_F(DefinitionsFileTest, MissingFileLeavesTheBuiltInsAlone) {
    ASSERT_EQ(Load("2:a base=x75 blocksize=1\n").status, DefinitionsStatus::kLoaded);
    ASSERT_EQ(Layer2Definitions().Count(), 4u);
    const DefinitionsLoadResult result = LoadProtocolDefinitions(dir_.File("none.pro"));
    EXPECT_EQ(result.status, DefinitionsStatus::kLoaded);
    EXPECT_EQ(Layer2Definitions().Count(), 3u);
}

TEST_F(DefinitionsFileTest, AFileThatCannotBeReadIsAReadError) {
    // A directory opens but does not read: no silently empty table.
    const DefinitionsLoadResult result = LoadProtocolDefinitions(dir_.Path());
    EXPECT_EQ(result.status, DefinitionsStatus::kReadError);
    EXPECT_EQ(result.line, 1);
    EXPECT_EQ(result.column, 1);
}

TEST(DefinitionsFileMessages, TextsWithLineAndColumn) {
    EXPECT_EQ(DefinitionsErrorMessage({DefinitionsStatus::kReadError, 3, 14}),
              "Beim Lesen der Datei KALDEX.PRO ist in Zeile 3, Spalte 14 ein Fehler aufgetreten.\n"
              "Bitte überprüfen Sie den Inhalt dieser Datei.");
    EXPECT_EQ(DefinitionsErrorMessage({DefinitionsStatus::kInconsistent, 7, 0}),
              "Die Datei KALDEX.PRO enthält in Zeile 7 inkonsistente Angaben.\n"
              "Bitte überprüfen Sie den Inhalt dieser Datei.");
    // A value-initialised result has no message. FirmwareFilePath joins directory and file name
    // with a slash.
    EXPECT_EQ(DefinitionsErrorMessage({}), "");
    EXPECT_EQ(FirmwareFilePath("/opt/fw", kAddendumFileName), "/opt/fw/kaldex.add");
}

// --- addendum ----------------------------------------------------------------

ConnectionTarget* UndefinedTarget(std::int32_t type, Block b) {
    // A clone of the default target whose layer-2 pointer is cleared and whose raw type and
    // parameters are set. Each Block value is narrowed to the record's field width.
    ConnectionTarget* t = CloneTarget(MakeDefaultTarget());
    t->layer2 = nullptr;
    t->layer2Type = type;
    t->layer2Params = {static_cast<std::uint16_t>(b.blocksize), static_cast<std::uint8_t>(b.addr_a),
                       static_cast<std::uint8_t>(b.addr_b), static_cast<std::uint8_t>(b.modulo),
                       static_cast<std::uint8_t>(b.windowsize)};
    return t;
}

// Only distinct X75 blocks with a window above 0 and below the modulus, and a modulus of 8 or 128,
// get a line. They are numbered in order of first appearance, and the old file content is
// replaced. Defined targets, HDLC blocks and repeated blocks add nothing, and the target list
// keeps all eight entries.
TEST_F(DefinitionsFileTest, AddendumHasOneLinePerDistinctWritableBlock) {
    TargetList targets = MakeTargetList();
    targets.Append(CloneTarget(MakeDefaultTarget()));
    targets.Append(UndefinedTarget(kLayer2BaseX75, {2048, 3, 1, 128, 64}));
    targets.Append(UndefinedTarget(kLayer2BaseX75, {1024, 1, 3, 8, 7}));
    targets.Append(UndefinedTarget(kLayer2BaseX75, {2048, 3, 1, 128, 64}));  // same block again
    targets.Append(UndefinedTarget(kLayer2BaseX75, {1500, 3, 1, 8, 8}));     // window = modulo
    targets.Append(UndefinedTarget(kLayer2BaseX75, {1500, 3, 1, 16, 7}));    // modulo 16
    targets.Append(UndefinedTarget(kLayer2BaseX75, {1500, 3, 1, 8, 0}));     // no window
    targets.Append(UndefinedTarget(kLayer2BaseHdlc, {512, 3, 1, 8, 7}));     // not x75
    const std::string path = FirmwareFilePath(dir_.Path(), kAddendumFileName);
    WriteBytes(path, "old content\n");

    const AddendumResult result = WriteAddendum(targets, path);
    EXPECT_TRUE(result.undefinedProtocols);
    EXPECT_EQ(result.linesWritten, 2);
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(ReadBytes(path),
              "2:x75_1 base=x75 blocksize=2048 addr_a=3 addr_b=1 modulo=128 windowsize=64\n"
              "2:x75_2 base=x75 blocksize=1024 addr_a=1 addr_b=3 modulo=8 windowsize=7\n");
    EXPECT_EQ(targets.Count(), 8u);  // targets without definition stay

    // The lines are ready to be taken into the definitions file.
    ASSERT_EQ(LoadProtocolDefinitions(path).status, DefinitionsStatus::kLoaded);
    ExpectDefinition("x75_1", {2048, 3, 1, 128, 64});
    ExpectDefinition("x75_2", {1024, 1, 3, 8, 7});
}

// With no line to write, no file is created at all. undefinedProtocols still tells whether any
// target lacks a definition, including one whose block is not writable.
TEST_F(DefinitionsFileTest, AddendumDecisionWithoutWritableBlocks) {
    const std::string path = FirmwareFilePath(dir_.Path(), kAddendumFileName);
    struct Case {
        const char* name;
        bool undefined;
        Block block;
    };
    const Case cases[] = {
        {"all defined", false, {}},
        {"window equal to the modulus", true, {1500, 3, 1, 8, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TargetList targets = MakeTargetList();
        targets.Append(CloneTarget(MakeDefaultTarget()));
        if (c.undefined) targets.Append(UndefinedTarget(kLayer2BaseX75, c.block));
        const AddendumResult result = WriteAddendum(targets, path);
        EXPECT_EQ(result.undefinedProtocols, c.undefined);
        EXPECT_EQ(result.linesWritten, 0);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// The missing directory makes the write fail with ENOENT. undefinedProtocols is still reported,
// with no lines counted.
TEST_F(DefinitionsFileTest, AddendumThatCannotBeWrittenStillReportsUndefinedProtocols) {
    TargetList targets = MakeTargetList();
    targets.Append(UndefinedTarget(kLayer2BaseX75, {2048, 3, 1, 128, 64}));
    const AddendumResult result = WriteAddendum(targets, dir_.File("missing/kaldex.add"));
    EXPECT_TRUE(result.undefinedProtocols);
    EXPECT_EQ(result.linesWritten, 0);
    EXPECT_EQ(result.error, ENOENT);
}

// --- names for undefined blocks in configuration files --------------------

// A name of the definitions file is never given again; each distinct x75 or
// hdlc block gets one name, and a file with those names reads back, in a
// run that knows only the definitions file, to the very blocks.
TEST_F(DefinitionsFileTest, UndefinedBlocksGetNamesAFileCarriesBack) {
    const char* kPro = "2:x75_1 base=x75 blocksize=512\n";
    ASSERT_EQ(Load(kPro).status, DefinitionsStatus::kLoaded);
    TargetList targets = MakeTargetList();
    targets.Append(CloneTarget(MakeDefaultTarget()));
    targets.Append(UndefinedTarget(kLayer2BaseX75, {2048, 3, 1, 128, 64}));
    targets.Append(UndefinedTarget(kLayer2BaseX75, {1500, 3, 1, 8, 8}));  // no addendum line, a name all the same
    targets.Append(UndefinedTarget(kLayer2BaseX75, {2048, 3, 1, 128, 64}));
    targets.Append(UndefinedTarget(kLayer2BaseHdlc, {512, 0, 0, 0, 0}));
    targets.Append(UndefinedTarget(kLayer2BasePpp, {1500, 0, 0, 0, 0}));  // the listing has no values for ppp
    targets.Append(UndefinedTarget(7, {}));
    const std::size_t before = Layer2Definitions().Count();

    // The returned 2 matches the two targets left without a definition, the PPP block and type 7.
    // The three new entries are x75_2, since x75_1 is taken by the file, then x75_3 for the block
    // with the window equal to the modulus, and hdlc_1. The repeated block reuses x75_2.
    EXPECT_EQ(DefineUndefinedProtocols(targets), 2u);
    const auto name = [&](std::size_t p) {
        const Layer2Protocol* d = targets.ElementAt(p)->layer2;
        return d != nullptr ? std::string(TextOf(d->name)) : std::string("-");
    };
    EXPECT_EQ(name(1), "ppp");
    EXPECT_EQ(name(2), "x75_2");
    EXPECT_EQ(name(3), "x75_3");
    EXPECT_EQ(name(4), "x75_2");
    EXPECT_EQ(name(5), "hdlc_1");
    EXPECT_EQ(name(6), "-");
    EXPECT_EQ(name(7), "-");
    EXPECT_EQ(Layer2Definitions().Count(), before + 3);
    EXPECT_EQ(DefineUndefinedProtocols(targets), 2u);  // a second list finds the same names
    EXPECT_EQ(Layer2Definitions().Count(), before + 3);

    // Removing position 7 first keeps position 6 naming the same target.
    targets.RemoveAt(7);  // the two that no file carries
    targets.RemoveAt(6);
    TargetList written = targets.Clone();
    RouteList routes = MakeRouteList();
    FilterList filters = MakeFilterList();
    EnsureDefaultFilter(filters);
    RouterSettings settings{};
    const std::string file = dir_.File("full.cfg");
    WriteBytes(file, ConfigurationFileText(written, routes, filters, settings));

    // Another run: the definitions file alone, then the file's own listing.
    Layer2Definitions().Truncate(before);
    ASSERT_EQ(Load(kPro).status, DefinitionsStatus::kLoaded);
    TargetList read = MakeTargetList();
    EXPECT_EQ(ReadConfigurationFile(file, kLineDialUp, read, routes, filters).code, kConfigBadProtocol);
    EXPECT_EQ(AdoptListedProtocols(file).status, ListedProtocolsStatus::kAdopted);
    ASSERT_EQ(ReadConfigurationFile(file, kLineDialUp, read, routes, filters).code, kConfigReadOk);
    ASSERT_EQ(read.Count(), written.Count());
    for (std::size_t p = 1; p <= read.Count(); ++p) {
        SCOPED_TRACE(p);
        const ConnectionTarget& a = *written.ElementAt(p);
        const ConnectionTarget& b = *read.ElementAt(p);
        EXPECT_EQ(b.layer2Type, a.layer2Type);
        EXPECT_EQ(b.layer2->base, a.layer2->base);
        // Only type, base and block are compared, since the names need not match.
        EXPECT_EQ(b.layer2->Block(), a.layer2->Block());
    }
    // Taken in once: a second adoption adds nothing.
    const std::size_t adopted = Layer2Definitions().Count();
    EXPECT_EQ(AdoptListedProtocols(file).status, ListedProtocolsStatus::kAdopted);
    EXPECT_EQ(Layer2Definitions().Count(), adopted);
}

// A conflict names the first clashing name and adds nothing, even when other listing lines could
// be taken, so conflicts are checked before anything is added. Lines that do not fit the listing
// form (a capital in the name, base ppp, addr_a 256, a missing key) are skipped, not refused. The
// listing is read only in the header, before Line_Targets.
TEST_F(DefinitionsFileTest, ListedProtocolsThatCannotBeTakenIn) {
    const std::string kHeader = "#\n# Name         | Definition\n";
    const std::string kTargets = "Line_Targets:\nRouting_Data:\nFilter_Data:\n";
    const auto listing = [](const char* name, const char* base, int blocksize) {
        return std::string("# ") + name + " | base=" + base + " blocksize=" + std::to_string(blocksize) +
               " addr_a=1 addr_b=3 modulo=8 windowsize=2\n";
    };
    struct Case {
        const char* what;
        std::string file;
        ListedProtocolsStatus status;
        std::string name;
        int added;
    };
    const Case cases[] = {
        {"a name of the definitions file for another block", kHeader + listing("x75fast", "x75", 2048) + kTargets,
         ListedProtocolsStatus::kConflict, "x75fast", 0},
        {"a built-in name for another block", kHeader + listing("hdlc", "hdlc", 99) + kTargets,
         ListedProtocolsStatus::kConflict, "hdlc", 0},
        {"one name for two blocks", kHeader + listing("x75_1", "x75", 2048) + listing("x75_1", "x75", 1024) + kTargets,
         ListedProtocolsStatus::kConflict, "x75_1", 0},
        {"the same name and block twice",
         kHeader + listing("x75_1", "x75", 2048) + listing("x75_1", "x75", 2048) + kTargets,
         ListedProtocolsStatus::kAdopted, "", 1},
        {"a name of the definitions file for its own block",
         kHeader + "# x75fast     | base=x75 blocksize=512 addr_a=3 addr_b=1 modulo=8 windowsize=7\n" + kTargets,
         ListedProtocolsStatus::kAdopted, "", 0},
        {"lines that are no listing",
         kHeader + listing("X75_1", "x75", 2048) + listing("x75_2", "ppp", 2048) +
             "# x75_3 | base=x75 blocksize=2048 addr_a=256 addr_b=3 modulo=8 windowsize=2\n" +
             "# x75_4 | base=x75 blocksize=2048 addr_a=1 addr_b=3 modulo=8\n" + kTargets,
         ListedProtocolsStatus::kAdopted, "", 0},
        {"behind the header", kHeader + "Line_Targets:\n" + listing("x75_1", "x75", 2048) + "Routing_Data:\n",
         ListedProtocolsStatus::kAdopted, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reloading each round resets the table to the built-ins plus x75fast, so no case sees
        // another case's additions.
        ASSERT_EQ(Load("2:x75fast base=x75 blocksize=512\n").status, DefinitionsStatus::kLoaded);
        const std::size_t before = Layer2Definitions().Count();
        WriteBytes(dir_.File("listing.cfg"), c.file);
        const ListedProtocolsResult result = AdoptListedProtocols(dir_.File("listing.cfg"));
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.name, c.name);
        EXPECT_EQ(Layer2Definitions().Count(), before + c.added);
    }

    // A full table takes nothing in.
    std::string pro;
    // Together with the three built-in entries, these lines fill the table, so adoption reports
    // kTableFull and names the listing that did not fit.
    for (int i = 0; i < static_cast<int>(kMaxProtocolDefinitions) - 3; ++i)
        pro += "2:v" + std::to_string(i) + " base=x75 blocksize=" + std::to_string(100 + i) + "\n";
    ASSERT_EQ(Load(pro).status, DefinitionsStatus::kLoaded);
    WriteBytes(dir_.File("listing.cfg"), kHeader + listing("x75_1", "x75", 2048) + kTargets);
    const ListedProtocolsResult full = AdoptListedProtocols(dir_.File("listing.cfg"));
    EXPECT_EQ(full.status, ListedProtocolsStatus::kTableFull);
    EXPECT_EQ(full.name, "x75_1");
}

}  // namespace
}  // namespace kaldex
