// The simulator's wire layouts, password scrambling and state files.

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "protocol/protocol.h"
#include "sim/demo_routers.h"
#include "sim/state_store.h"
#include "sim/wire.h"

namespace kaldex::sim {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Sets every field to a distinct non-zero value where it can, so a misplaced byte shows in the
// encoded image. The sender password is built with an explicit length of 6, so its embedded NUL
// stays in the string.
Target SampleTarget() {
    Target t;
    t.partner = 0x0A020001u;  // 10.2.0.1
    t.phone = "0421556677";
    t.layer2Type = kX75;
    t.blocksize = 0x05DC;  // 1500
    t.addrA = 3;
    t.addrB = 1;
    t.modulo = 8;
    t.windowsize = 7;
    t.layer3Type = kT70nl;
    // The first 12 bytes go out as six words with each pair swapped (01 02 becomes 02 01, and 00
    // 0B becomes 0B 00); byte 12 goes out unchanged.
    t.layer3 = {0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0, 0, 0, 0x0B, 8};
    t.timeout = 0x0078;  // 120
    t.manualOnly = 1;
    t.bundling = 0;
    t.compression = 1;
    t.senderPassword = std::string("ham\0pw", 6);
    t.receiverPassword = "x";
    return t;
}

TEST(SimWire, TargetEntryBytes) {
    std::uint8_t out[kTargetEntrySize];
    EncodeTarget(SampleTarget(), out);
    // The expected image starts all zero, so every byte not placed below must stay zero, including
    // the padding of each text field.
    Bytes expected(kTargetEntrySize, 0);
    // The partner goes out most significant byte first, then the phone digits as text; the phone
    // field runs to offset 24, where the layer-2 block starts.
    const Bytes head = {0x0A, 0x02, 0x00, 0x01, '0', '4', '2', '1', '5', '5', '6', '6', '7', '7'};
    std::copy(head.begin(), head.end(), expected.begin());
    const Bytes middle = {
        0x01, 0x05, 0xDC, 3,    1, 8, 7,                       // layer 2 at 24
        0x01,                                                  // layer-3 type at 31
        0x02, 0x01, 0x04, 0x03, 0, 0, 0, 0, 0, 0, 0x0B, 0x00,  // six words, each most significant first
        8,                                                     // byte 12 at 44
        0x00, 0x78, 1,    0,    1,                             // timeout, M, B, C
    };
    std::copy(middle.begin(), middle.end(), expected.begin() + 24);
    const Bytes sender = {'h', 'a', 'm', 0, 'p', 'w'};
    // The sender password goes at 50 with its NUL kept; the receiver password goes 40 bytes later,
    // at 90.
    std::copy(sender.begin(), sender.end(), expected.begin() + 50);
    expected[90] = 'x';
    EXPECT_EQ(Bytes(out, out + kTargetEntrySize), expected);
    // Decoding the image gives back the whole target, with the swapped words and the NUL in the
    // password.
    EXPECT_EQ(DecodeTarget(out), SampleTarget());
}

TEST(SimWire, RouteAndFilterEntryBytes) {
    std::uint8_t route[kRouteEntrySize];
    EncodeRoute(Route{0xFFFF0000u, 0x0A020000u, 0x0A020001u}, route);
    // Each of the three values is written in member order, most significant byte first, in 12
    // bytes.
    EXPECT_EQ(Bytes(route, route + kRouteEntrySize), (Bytes{0xFF, 0xFF, 0, 0, 0x0A, 0x02, 0, 0, 0x0A, 0x02, 0, 0x01}));
    EXPECT_EQ(DecodeRoute(route), (Route{0xFFFF0000u, 0x0A020000u, 0x0A020001u}));

    const Filter f{0xFFFFFF00u, 0xC0A80100u, 0xFFFFFFFFu, 0xC0A8010Au, 17, 1, 53};
    std::uint8_t filter[kFilterEntrySize];
    EncodeFilter(f, filter);
    // The four addresses go out as 16 bytes, then the two single bytes 17 and 1, two zero bytes,
    // and the last value as 16 bits: 53 is 0x0035.
    EXPECT_EQ(Bytes(filter, filter + kFilterEntrySize),
              (Bytes{0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0xA8, 0x01, 0x00, 0xFF, 0xFF, 0xFF,
                     0xFF, 0xC0, 0xA8, 0x01, 0x0A, 17,   1,    0,    0,    0x00, 0x35}));
    EXPECT_EQ(DecodeFilter(filter), f);
}

TEST(SimWire, KeyStreamAndUnscramblingAgreeWithTheWorkstation) {
    // Traced: key 0 gives k = (0 + 13) * 167 = 2171, and 2171 >> 6 = 33; then (33 + 13) * 167 =
    // 7682, and 7682 >> 6 = 120. Key 0x1234 is 4660, and 4660 % 257 = 34, so (34 + 13) * 167 >> 6
    // = 122.
    EXPECT_EQ(KeyStream(0), (std::array<std::uint8_t, 10>{33, 120, 91, 15, 73, 224, 106, 54, 174, 231}));
    EXPECT_EQ(KeyStream(0x1234), (std::array<std::uint8_t, 10>{122, 96, 28, 106, 54, 174, 231, 124, 101, 41}));
    // These keys reduce to the same start as 0: 256 % 257 = 256, then & 0xFF gives 0; 257 % 257 =
    // 0; 513 % 257 = 256, which also gives 0.
    for (const std::uint16_t same : {256, 257, 513}) EXPECT_EQ(KeyStream(same), KeyStream(0)) << same;
    // The tool scrambles, the router unscrambles.
    for (const std::uint16_t key : {0, 1, 255, 256, 4711, 32767, 65535}) {
        const auto scrambled = ScramblePassword("geheim", key);
        EXPECT_EQ(Unscramble(scrambled.data(), key), PaddedPassword("geheim")) << key;
    }
    // Unscrambling with another key must not give the password back.
    EXPECT_NE(Unscramble(ScramblePassword("geheim", 7).data(), 8), PaddedPassword("geheim"));
}

TEST(SimWire, SparseTables) {
    Table<Route> table;
    // Putting at index 3 in an empty table fills indexes 0 to 2 with empty entries, so the size is
    // 4.
    PutEntry(table, 3, std::optional<Route>(Route{1, 2, 3}));
    EXPECT_EQ(table.size(), 4u);
    PutEntry(table, 1, std::optional<Route>(Route{4, 5, 6}));
    PutEntry<Route>(table, 1, std::nullopt);
    EXPECT_EQ(table.size(), 4u);  // later entries keep their index
    std::size_t index = 0;
    // NthPresent counts only present entries, so the first one is at index 3 once index 1 is
    // cleared.
    ASSERT_NE(NthPresent(table, 0, &index), nullptr);
    EXPECT_EQ(index, 3u);
    PutEntry<Route>(table, 3, std::nullopt);
    EXPECT_TRUE(table.empty());  // trailing empties go
}

class SimStateFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes running at once apart; removing the
        // directory first keeps a crashed run's files from being loaded.
        dir_ = fs::temp_directory_path() / ("kaldex-sim-state-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(SimStateFiles, AMissingDirectoryGetsTheDemoSet) {
    std::vector<StoredRouter> routers;
    std::string error;
    // A directory that does not exist is not an error: the load yields the demo set, with each
    // router's file named under it.
    ASSERT_TRUE(LoadStateDirectory(dir_ / "new", routers, error)) << error;
    ASSERT_EQ(routers.size(), 4u);
    EXPECT_EQ(routers[0].file, dir_ / "new" / "router-1.json");
    // Of the first three demo routers, router 1 has no password, router 2 has one, and router 3
    // has an exclusive address.
    EXPECT_EQ(routers[0].flash.address, 0x7F000002u);
    EXPECT_TRUE(routers[0].flash.password.empty());
    EXPECT_EQ(routers[1].flash.password, "geheim");
    EXPECT_EQ(routers[2].flash.exclusive, 0xC0A80114u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(routers[i].flash.lineType, 0) << i;
    // A target with an X.75 block that is not the built-in 1500/3/1/8/7.
    const Target& legacy = *routers[3].flash.targets[0];
    EXPECT_EQ(legacy.layer2Type, kX75);
    // The block differs from the built-in one, so loading must keep non-default layer-2 values.
    EXPECT_NE(legacy.blocksize, 1500);

    // Read again: the same routers, from their files.
    std::vector<StoredRouter> again;
    ASSERT_TRUE(LoadStateDirectory(dir_ / "new", again, error)) << error;
    ASSERT_EQ(again.size(), routers.size());
    for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].flash, routers[i].flash) << i;
}

// The demo set and a blank router as they leave the factory, against a
// committed copy. The text shows what changed; reading the copy back and
// comparing whole flashes catches what the text could hide.
TEST(SimDemoSet, MatchesTheGoldenFile) {
    // KALDEX_TEST_DATA is a macro naming the test data directory.
    const fs::path golden = fs::path(KALDEX_TEST_DATA) / "sim_routers_golden.json";
    // ordered_json keeps keys in insertion order, so the dumped text is stable and can be compared
    // byte for byte.
    ordered_json actual = {{"demo", ordered_json::array()}, {"blank", nullptr}};
    const std::vector<RouterFlash> demo = DemoRouters();
    for (const RouterFlash& flash : demo) actual["demo"].push_back(ToJson(flash));
    const RouterFlash blank = BlankRouter(300, 0x7F00012Du);  // 127.0.1.45
    actual["blank"] = ToJson(blank);
    // The text is indented by two, with a trailing newline, and must match the file byte for byte.
    const std::string text = actual.dump(2) + "\n";

    std::ifstream in(golden, std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // On a mismatch the current routers go to a file in the temp directory to compare against, and
    // the test stops there.
    if (text != expected) {
        const fs::path written = fs::temp_directory_path() / "sim_routers_golden.actual.json";
        std::ofstream(written, std::ios::binary) << text;
        ADD_FAILURE() << golden << " differs; the routers as built now are in " << written;
        return;
    }
    // Only when the text matches is it parsed back and compared flash by flash.
    const ordered_json document = ordered_json::parse(expected);
    ASSERT_EQ(document["demo"].size(), demo.size());
    std::string error;
    for (std::size_t i = 0; i < demo.size(); ++i) {
        RouterFlash read;
        ASSERT_TRUE(FromJson(document["demo"][i], read, error)) << error;
        EXPECT_EQ(read, demo[i]) << demo[i].name;
    }
    RouterFlash read;
    ASSERT_TRUE(FromJson(document["blank"], read, error)) << error;
    EXPECT_EQ(read, blank);
}

TEST_F(SimStateFiles, SavedFlashIsReadBackExactlyAndNoTemporaryFileStays) {
    fs::create_directories(dir_);
    RouterFlash flash = DemoRouters()[0];
    flash.name =
        "Zentrale L\xFC"
        "beck";                    // Latin-1, as on the wire
    flash.password = "p\xE4\xDF";  // Latin-1 "päß"
    Target& t = *flash.targets[0];
    t.senderPassword = std::string("\0only\0pw", 8);
    t.layer3[0] = 0xAB;
    // Clearing route 1 leaves a gap, which must survive the save and the load.
    PutEntry<Route>(flash.routes, 1, std::nullopt);
    std::string error;
    const fs::path file = RouterFile(dir_, 7);
    ASSERT_TRUE(SaveRouterFile(file, flash, error)) << error;
    RouterFlash read;
    ASSERT_TRUE(LoadRouterFile(file, read, error)) << error;
    EXPECT_EQ(read, flash);
    std::ifstream text(file);
    const std::string json((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    EXPECT_NE(json.find("\"Zentrale L\xC3\xBC"
                        "beck\""),
              std::string::npos);  // UTF-8 in the file
    // Each NUL in a target password is written to the file as a slash.
    EXPECT_NE(json.find("\"/only/pw\""), std::string::npos);
    EXPECT_EQ(json.find("outstanding"), std::string::npos);  // the default, as older files have it
    // Exactly one entry is left in the directory: the router file itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

    // A router that keeps several replies outstanding says so.
    flash.outstanding = 8;
    ASSERT_TRUE(SaveRouterFile(file, flash, error)) << error;
    ASSERT_TRUE(LoadRouterFile(file, read, error)) << error;
    EXPECT_EQ(read, flash);
    // Once the value differs from the default, the key is written.
    EXPECT_EQ(ToJson(flash)["outstanding"], 8);

    // A router still to be given an address saves and loads as one.
    flash.address = 0;
    ASSERT_TRUE(SaveRouterFile(file, flash, error)) << error;
    ASSERT_TRUE(LoadRouterFile(file, read, error)) << error;
    EXPECT_EQ(read, flash);
}

// Each broken file must fail the load with the file's name and the reason in the error. The file
// must be left as written, not replaced by the demo set.
TEST_F(SimStateFiles, BrokenFilesAreNamedAndNotReplaced) {
    fs::create_directories(dir_);
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"{", "not valid JSON"},
        {R"({"hardwareAddress": "00-80-12-4e-00-01", "address": "127.0.0.300"})",
         "\"address\" must be a dotted address"},
        {R"({"hardwareAddress": "00-80-12-4e-00-01", "address": "239.1.2.3"})",
         "\"address\" must be an address a router can serve at"},
        {R"({"hardwareAddress": "00-80"})", "\"hardwareAddress\""},
        {R"({"hardwareAddress": "00-80-12-4e-00-01", "routes": [{"slot": 64}]})", "routes[0]: \"slot\""},
        {R"({"hardwareAddress": "00-80-12-4e-00-01", "routes": [{"slot": 1}, {"slot": 1}]})", "used twice"},
        {R"({"hardwareAddress": "00-80-12-4e-00-01", "outstanding": 0})",
         "\"outstanding\" must be a number from 1 to 8"},
        {R"({"hardwareAddress": "00-80-12-4e-00-01", "outstanding": 9})",
         "\"outstanding\" must be a number from 1 to 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // RouterFile(dir_, 1) names router-1.json, which the error must mention.
        const fs::path file = RouterFile(dir_, 1);
        // Each case overwrites the same file, so the directory holds only the broken file.
        std::ofstream(file) << c.text;
        std::vector<StoredRouter> routers;
        std::string error;
        EXPECT_FALSE(LoadStateDirectory(dir_, routers, error));
        EXPECT_NE(error.find("router-1.json"), std::string::npos) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        std::ifstream in(file);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), c.text);
    }
}

}  // namespace
}  // namespace kaldex::sim
