#include <gtest/gtest.h>

#include <cerrno>
#include <string>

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

    DefinitionsLoadResult Load(const std::string& content) {
        const std::string path = FirmwareFilePath(dir_.Path(), kProtocolDefinitionsFileName);
        WriteBytes(path, content);
        return LoadProtocolDefinitions(path);
    }

    TempDirectory dir_;
};

struct Block {
    int blocksize, addr_a, addr_b, modulo, windowsize;
};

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
    EXPECT_EQ(DefinitionsErrorMessage({}), "");
    EXPECT_EQ(FirmwareFilePath("/opt/fw", kAddendumFileName), "/opt/fw/kaldex.add");
}

// --- addendum ----------------------------------------------------------------

ConnectionTarget* UndefinedTarget(std::int32_t type, Block b) {
    ConnectionTarget* t = CloneTarget(MakeDefaultTarget());
    t->layer2 = nullptr;
    t->layer2Type = type;
    t->layer2Params = {static_cast<std::uint16_t>(b.blocksize), static_cast<std::uint8_t>(b.addr_a),
                       static_cast<std::uint8_t>(b.addr_b), static_cast<std::uint8_t>(b.modulo),
                       static_cast<std::uint8_t>(b.windowsize)};
    return t;
}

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

TEST_F(DefinitionsFileTest, AddendumThatCannotBeWrittenStillReportsUndefinedProtocols) {
    TargetList targets = MakeTargetList();
    targets.Append(UndefinedTarget(kLayer2BaseX75, {2048, 3, 1, 128, 64}));
    const AddendumResult result = WriteAddendum(targets, dir_.File("missing/kaldex.add"));
    EXPECT_TRUE(result.undefinedProtocols);
    EXPECT_EQ(result.linesWritten, 0);
    EXPECT_EQ(result.error, ENOENT);
}

}  // namespace
}  // namespace kaldex
