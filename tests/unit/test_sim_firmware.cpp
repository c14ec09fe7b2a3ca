// Firmware images as velmond-sim makes them and as its loader reads them.

#include <gtest/gtest.h>

#include <cstring>

#include "sim/firmware.h"

namespace kaldex::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One configuration record, laid out by hand: little-endian, checksummed.
Bytes Record(std::uint8_t type, std::size_t length, std::uint16_t index,
             std::initializer_list<std::pair<std::size_t, Bytes>> fields) {
    // Builds the record in a zeroed buffer, so every byte not set below is zero, including the
    // checksum field at 2..3 while the sum is taken.
    Bytes r(length, 0);
    // Two fixed marker bytes open every record; the type goes at 4, the length byte at 6 and the
    // index little-endian at 8..9.
    r[0] = 0xEF;
    r[1] = 0xBE;
    r[4] = type;
    // Only one byte of the length is written, so records built here stay at most 255 bytes long.
    r[6] = static_cast<std::uint8_t>(length);
    r[8] = static_cast<std::uint8_t>(index);
    r[9] = static_cast<std::uint8_t>(index >> 8);
    // Each field is copied to its byte offset; a later field overwrites an earlier one where they
    // overlap.
    for (const auto& [at, bytes] : fields) std::copy(bytes.begin(), bytes.end(), r.begin() + static_cast<long>(at));
    std::uint32_t sum = 0;
    // Sums the record as 16-bit little-endian words. Every length used in this file is even, so
    // r[i + 1] stays inside the buffer.
    for (std::size_t i = 0; i < length; i += 2) sum += r[i] | (r[i + 1] << 8);
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    // Carries above 16 bits are folded back first. For example, 0x12345 becomes 0x2345 + 1 =
    // 0x2346, and its complement 0xDCB9 is stored little-endian at 2..3. Summing the finished
    // record the same way then gives 0xFFFF.
    const std::uint16_t check = static_cast<std::uint16_t>(~sum);
    r[2] = static_cast<std::uint8_t>(check);
    r[3] = static_cast<std::uint8_t>(check >> 8);
    return r;
}

// Lowest byte first, the order in which the loader reads addresses: 0x7F000040 written at offset
// 10 comes back as flash.address.
Bytes Le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}
// Copies the characters without a terminating zero; the record's zero fill supplies one wherever
// the next field starts later.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Settings record: type 1, 70 bytes, index 0. The values at offsets 10, 14, 24, 45, 49, 59 and 60
// are the address, netmask, phone, exclusive, password, dChannel and firmware that the second test
// expects.
Bytes Settings() {
    return Record(1, 70, 0,
                  {{10, Le32(0x7F000040u)},  // 127.0.0.64
                   {14, Le32(0xFF000000u)},
                   {18, Le32(0x7FFFFFFFu)},
                   {22, {0xE0, 0x05}},
                   {24, Text("04099887766")},
                   {44, {0}},
                   {45, Le32(0x7F000001u)},
                   {49, Text("geheim")},
                   {59, {1}},
                   {60, Text("5.01")}});
}

// Target record: type 2, 164 bytes. The bytes 0xDC, 0x05 read little-endian give 1500, and 0x78,
// 0x00 gives 120, the blocksize and timeout expected below.
Bytes TargetRecord(std::uint16_t index) {
    return Record(2, 164, index,
                  {{10, Le32(0x0A020001u)},
                   {18, Text("0421556677")},
                   {43, {1, 9, 0xDC, 0x05, 3, 1, 8, 7}},
                   {53, {1, 14}},
                   {67, {8}},
                   {68, {0x78, 0x00}},
                   {70, {1, 0}},
                   {72, Text("bremen")},
                   {79, Text("Br9")},
                   {112, Text("hamburg")},
                   {152, {2, 0, 2, 0}}});
}

// Starts from an empty 4.12 DSS1 image and writes the records back to back from kImageAreaOffset.
// It uses EXPECT rather than ASSERT because the helper returns a value.
Bytes Image(const std::vector<Bytes>& records) {
    Bytes image;
    std::string error;
    EXPECT_TRUE(MakeFirmwareImage(FirmwareRecipe{"4.12", true, kImageMinSize}, image, error)) << error;
    std::size_t at = kImageAreaOffset;
    for (const Bytes& r : records) {
        std::copy(r.begin(), r.end(), image.begin() + static_cast<long>(at));
        at += r.size();
    }
    return image;
}

TEST(SimFirmware, MadeImagesAreValidAndEmpty) {
    for (const bool dss1 : {true, false}) {
        Bytes image;
        std::string error;
        ASSERT_TRUE(MakeFirmwareImage(FirmwareRecipe{"4.12", dss1, kImageMinSize}, image, error)) << error;
        // kImageMinSize gives a 0x60000-byte image; the marker and the area's paragraph sit in its
        // last bytes.
        ASSERT_EQ(image.size(), 0x60000u);
        EXPECT_EQ(image[0x5FFFC], 0x24);
        EXPECT_EQ(image[0x5FFFD], 0x42);
        // Paragraph 0x8000 + 0x5C000 / 16.
        EXPECT_EQ(image[0x5FFF6], 0x00);
        EXPECT_EQ(image[0x5FFF7], 0xDC);
        // The area starts out filled with 0xFF, which the loader reads as no configuration at all.
        EXPECT_EQ(image[kImageAreaOffset], 0xFF);
        EXPECT_EQ(FirmwareFileName(FirmwareRecipe{"4.12", dss1, 0}), dss1 ? "fw_dss1.4.12" : "fw_1tr6.4.12");
        // No configuration yet: the loader wants at least the settings.
        RouterFlash flash;
        EXPECT_FALSE(ReadImageConfiguration(image, flash, error));
        EXPECT_EQ(error, "no configuration in the image");
    }
    Bytes image;
    std::string error;
    // Each of these is refused: a size one below the minimum, a version containing path
    // characters, and an empty version.
    EXPECT_FALSE(MakeFirmwareImage(FirmwareRecipe{"4.12", true, kImageMinSize - 1}, image, error));
    EXPECT_FALSE(MakeFirmwareImage(FirmwareRecipe{"../x", true, kImageMinSize}, image, error));
    EXPECT_FALSE(MakeFirmwareImage(FirmwareRecipe{"", true, kImageMinSize}, image, error));
}

TEST(SimFirmware, ConfigurationRecordsAreReadIntoTheFlash) {
    const Bytes route = Record(3, 28, 0, {{12, Le32(0xFFFF0000u)}, {16, Le32(0x0A020000u)}, {24, Le32(0x0A020001u)}});
    const Bytes filter = Record(4, 32, 0,
                                {{10, {1, 17}},
                                 {12, Le32(0xFFFFFF00u)},
                                 {16, Le32(0xC0A80100u)},
                                 {20, Le32(0)},
                                 {24, Le32(0)},
                                 {30, {0x35, 0x00}}});
    // The name and hardware address come from no record and must survive. The route placed here
    // must be replaced, not appended to.
    RouterFlash flash;
    flash.name = "kept";
    flash.hardware = {1, 2, 3, 4, 5, 6};
    flash.routes.emplace_back(Route{9, 9, 9});
    std::string error;
    // The records follow the order the loader accepts: settings first, targets by index from 0,
    // then routes and filters.
    ASSERT_TRUE(
        ReadImageConfiguration(Image({Settings(), TargetRecord(0), TargetRecord(1), route, filter}), flash, error))
        << error;
    EXPECT_EQ(flash.name, "kept");
    EXPECT_EQ(flash.hardware, (HardwareAddress{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(flash.address, 0x7F000040u);
    EXPECT_EQ(flash.netmask, 0xFF000000u);
    EXPECT_EQ(flash.phone, "04099887766");
    EXPECT_EQ(flash.exclusive, 0x7F000001u);
    EXPECT_EQ(flash.password, "geheim");
    EXPECT_EQ(flash.dChannel, 1);
    EXPECT_EQ(flash.firmware, "5.01");
    ASSERT_EQ(flash.targets.size(), 2u);
    const Target& t = *flash.targets[1];
    EXPECT_EQ(t.partner, 0x0A020001u);
    EXPECT_EQ(t.phone, "0421556677");
    EXPECT_EQ(t.layer2Type, 1);
    EXPECT_EQ(t.blocksize, 1500);
    EXPECT_EQ(t.windowsize, 7);
    EXPECT_EQ(t.layer3Type, 1);
    EXPECT_EQ(t.layer3[12], 8);
    EXPECT_EQ(t.timeout, 120);
    EXPECT_EQ(t.compression, 1);
    EXPECT_EQ(t.manualOnly, 0);
    EXPECT_EQ(t.bundling, 1);
    // The receiver password spans offsets 72..81 and keeps its inner zero byte; only the zero
    // bytes after the last character are dropped.
    EXPECT_EQ(t.receiverPassword, std::string("bremen\0Br9", 10));
    EXPECT_EQ(t.senderPassword, "hamburg");
    ASSERT_EQ(flash.routes.size(), 1u);
    EXPECT_EQ(*flash.routes[0], (Route{0xFFFF0000u, 0x0A020000u, 0x0A020001u}));
    ASSERT_EQ(flash.filters.size(), 1u);
    // The bytes 0x35, 0x00 at offset 30 give the 53 at the end of the Filter. The 1 and 17 come
    // from the two bytes at offset 10, in reverse order.
    EXPECT_EQ(*flash.filters[0], (Filter{0xFFFFFF00u, 0xC0A80100u, 0, 0, 17, 1, 53}));
}

TEST(SimFirmware, BadImagesLeaveTheFlashAlone) {
    Bytes corrupt = TargetRecord(0);
    // The bit is flipped after the checksum was computed, so the word sum no longer comes to
    // 0xFFFF.
    corrupt[20] ^= 0x01;
    Bytes shortImage = Image({Settings()});
    shortImage.pop_back();
    Bytes noMarker = Image({Settings()});
    noMarker[0x5FFFD] = 0;
    Bytes areaBefore = Image({Settings()});
    // Paragraph 0x7F00 lies below the 0x8000 at which the image's paragraphs start, so the area
    // would begin before the image.
    areaBefore[0x5FFF7] = 0x7F;  // paragraph 0x7F00
    struct Case {
        const char* name;
        Bytes image;
        const char* reason;
    };
    // In "index gap", target 1 arrives with no target 0. In "unknown length", a type-3 record is
    // 30 bytes long where routes are 28.
    const Case cases[] = {
        {"checksum", Image({Settings(), corrupt}), "checksum mismatch"},
        {"one byte short", shortImage, "image shorter"},
        {"marker", noMarker, "marker bytes missing"},
        {"area before the image", areaBefore, "configuration area before the image"},
        {"targets before the settings", Image({TargetRecord(0), Settings()}), "out of order"},
        {"two settings", Image({Settings(), Settings()}), "out of order"},
        {"index gap", Image({Settings(), TargetRecord(1)}), "index 1 where 0 belongs"},
        {"unknown length", Image({Settings(), Record(3, 30, 0, {})}), "unknown type 3 or length 30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RouterFlash flash;
        flash.firmware = "old";
        flash.routes.emplace_back(Route{1, 2, 3});
        // A copy taken before the call. Equality afterwards shows that a failing image changes
        // nothing, not even the fields that its earlier, valid records would set.
        const RouterFlash before = flash;
        std::string error;
        EXPECT_FALSE(ReadImageConfiguration(c.image, flash, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(flash, before);
    }
}

}  // namespace
}  // namespace kaldex::sim
