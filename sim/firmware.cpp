/*
 * Makes and reads firmware images. MakeFirmwareImage writes a title, pseudo-random filler, an
 * 0xFF-filled configuration area, a pointer to that area and two marker bytes; WriteFirmwareFile
 * stores such an image by replacing the file whole. ReadImageConfiguration checks the markers,
 * follows the pointer and walks a chain of marked, checksummed records: one settings record, then
 * targets, routes and filters in that order, each type numbered from zero. Everything is read into
 * a copy, so the caller's flash changes only when the whole chain is accepted.
 */
#include "sim/firmware.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

#include "sim/state_store.h"

namespace kaldex::sim {

namespace {

// These two bytes open every record; the walk stops at the first position where they are missing.
constexpr std::uint8_t kRecordMark0 = 0xEF;
constexpr std::uint8_t kRecordMark1 = 0xBE;
// Bytes before a record's fields: the type sits at offset 4, the length at 6 and the little-endian
// index at 8.
constexpr std::size_t kRecordHeader = 10;

constexpr std::uint8_t kSettingsType = 1;
constexpr std::uint8_t kTargetType = 2;
constexpr std::uint8_t kRouteType = 3;
constexpr std::uint8_t kFilterType = 4;
// The required length for each type, indexed by type; slot 0 is unused because type 0 is rejected.
constexpr std::size_t kRecordLength[5] = {0, 70, 164, 28, 32};

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
void SetLe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::string Text(const std::uint8_t* p, std::size_t width) {
    return FieldText(std::string_view(reinterpret_cast<const char*>(p), width), width);
}

// Only trailing NULs are stripped, so a NUL between user and password stays in the field.
std::string Password(const std::uint8_t* p) {
    std::string field(reinterpret_cast<const char*>(p), kTargetPasswordWidth);
    while (!field.empty() && field.back() == '\0') field.pop_back();
    return field;
}

// The version becomes part of a file name in FirmwareFileName, so it must stay one path component:
// 1 to 9 characters, with no blank, control character, slash, backslash, DEL or byte above 0x7F,
// and not "." or "..".
bool ValidVersion(const std::string& version) {
    if (version.empty() || version.size() > 9) return false;
    for (const char c : version)
        if (c <= ' ' || c == '/' || c == '\\' || static_cast<unsigned char>(c) >= 0x7F) return false;
    return version != "." && version != "..";
}

}  // namespace

// Adds the bytes as little-endian 16-bit words, adds an odd trailing byte as a low byte, then
// folds carries back in. For example, {0x01, 0x02, 0x03} gives 0x0201 + 0x03 = 0x0204.
std::uint16_t OnesComplementSum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) sum += Le16(bytes.data() + i);
    if (i < bytes.size()) sum += bytes[i];
    while (sum > 0xFFFFu) sum = (sum & 0xFFFFu) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

std::string FirmwareFileName(const FirmwareRecipe& recipe) {
    // For example, a DSS1 recipe with version 4.12 gives fw_dss1.4.12.
    return (recipe.dss1 ? "fw_dss1." : "fw_1tr6.") + recipe.version;
}

bool MakeFirmwareImage(const FirmwareRecipe& recipe, std::vector<std::uint8_t>& image, std::string& error) {
    if (!ValidVersion(recipe.version)) {
        error = "the version must be 1 to 9 printable characters without blanks or slashes";
        return false;
    }
    if (recipe.size < kImageMinSize || recipe.size > kImageMaxSize) {
        error = "the size must be from " + std::to_string(kImageMinSize) + " to " + std::to_string(kImageMaxSize) +
                " bytes";
        return false;
    }
    // Starts from zeros; bytes that neither the title nor the loops below write stay zero.
    image.assign(recipe.size, 0);
    // At most 24 + 5 + 9 = 38 bytes, so the title ends before the filler, which starts at byte 64.
    const std::string title =
        std::string("VELMOND ip/ipx firmware ") + (recipe.dss1 ? "DSS1 " : "1TR6 ") + recipe.version;
    std::memcpy(image.data(), title.data(), title.size());
    // Filler code that differs between versions, so that images do too.
    std::uint32_t state = 2166136261u;
    for (const char c : title) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
    // Every byte from 64 on, outside the configuration area, takes the top byte of a linear
    // congruential state seeded from a hash of the title.
    for (std::size_t i = 64; i < recipe.size; ++i) {
        if (i >= kImageAreaOffset && i < kImageAreaPointerOffset) continue;
        state = state * 1664525u + 1013904223u;
        image[i] = static_cast<std::uint8_t>(state >> 24);
    }
    std::memset(image.data() + kImageAreaOffset, 0xFF, kImageAreaPointerOffset - kImageAreaOffset);
    // Stores the area's position as 16-byte paragraphs counted from the load paragraph, which
    // ReadImageConfiguration turns back into a byte offset; only the low 16 bits are kept.
    SetLe16(image.data() + kImageAreaPointerOffset, kImageLoadParagraph + kImageAreaOffset / 16);
    image[kImageMarkerOffset] = 0x24;
    image[kImageMarkerOffset + 1] = 0x42;
    return true;
}

bool WriteFirmwareFile(const std::filesystem::path& file, const FirmwareRecipe& recipe, std::string& error) {
    std::vector<std::uint8_t> image;
    if (!MakeFirmwareImage(recipe, image, error)) return false;
    return ReplaceFileWhole(file, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()), error);
}

bool ReadImageConfiguration(std::span<const std::uint8_t> image, RouterFlash& flash, std::string& error) {
    if (image.size() < kImageMinSize) {
        error = "image shorter than " + std::to_string(kImageMinSize) + " bytes";
        return false;
    }
    if (image[kImageMarkerOffset] != 0x24 || image[kImageMarkerOffset + 1] != 0x42) {
        error = "marker bytes missing";
        return false;
    }
    const std::uint32_t paragraph = Le16(image.data() + kImageAreaPointerOffset);
    if (paragraph < kImageLoadParagraph) {
        error = "configuration area before the image";
        return false;
    }
    // A pointer three paragraphs past the load paragraph puts the first record at byte 48; the
    // check above keeps the subtraction from going negative.
    std::size_t at = std::size_t{paragraph - kImageLoadParagraph} * 16;

    // Working on a copy leaves flash untouched on every error return; fields no record sets, such
    // as the name and hardware, carry over from flash.
    RouterFlash read = flash;
    read.targets.clear();
    read.routes.clear();
    read.filters.clear();
    bool haveSettings = false;
    std::uint8_t lastType = 0;
    std::size_t counts[5] = {};
    // Fewer than two bytes left, or any pair other than the marks, ends the chain; bytes after it
    // are ignored.
    while (at + 2 <= image.size() && image[at] == kRecordMark0 && image[at + 1] == kRecordMark1) {
        const std::string where = "record at 0x" + [&] {
            char text[16];
            std::snprintf(text, sizeof text, "%zx", at);
            return std::string(text);
        }() + ": ";
        // The header must fit before its type, length and index are read.
        if (at + kRecordHeader > image.size()) {
            error = where + "runs past the end of the image";
            return false;
        }
        const std::uint8_t* r = image.data() + at;
        const std::uint8_t type = r[4];
        const std::size_t length = r[6];
        // The one-byte length must equal the fixed length for its type, so every record of a type
        // has the same size.
        if (type < kSettingsType || type > kFilterType || length != kRecordLength[type]) {
            error = where + "unknown type " + std::to_string(type) + " or length " + std::to_string(length);
            return false;
        }
        if (at + length > image.size()) {
            error = where + "runs past the end of the image";
            return false;
        }
        // The ones' complement sum over the whole record, header included, must come to 0xFFFF.
        if (OnesComplementSum(image.subspan(at, length)) != 0xFFFFu) {
            error = where + "checksum mismatch";
            return false;
        }
        // The settings come first and once; then targets, routes, filters.
        const bool settingsOutOfPlace = type == kSettingsType ? haveSettings : !haveSettings;
        // Three cases are out of order: a second settings record, any other record before the
        // settings, or a lower type after a higher one, such as a route after a filter. Repeats of
        // the same type are allowed.
        if (settingsOutOfPlace || type < lastType) {
            error = where + "out of order";
            return false;
        }
        const std::size_t index = Le16(r + 8);
        // Indexes run 0, 1, 2 and so on within each type, so a gap or a repeat fails; a first
        // route with index 1 is rejected.
        if (index != counts[type]) {
            error = where + "index " + std::to_string(index) + " where " + std::to_string(counts[type]) + " belongs";
            return false;
        }
        switch (type) {
        case kSettingsType:
            read.address = Le32(r + 10);
            read.netmask = Le32(r + 14);
            read.phone = Text(r + 24, kPhoneWidth);
            read.lineType = r[44];
            read.exclusive = Le32(r + 45);
            read.password = Text(r + 49, kPasswordWidth);
            read.dChannel = r[59];
            read.firmware = Text(r + 60, kFirmwareWidth);
            haveSettings = true;
            break;
        case kTargetType: {
            // read already holds the values from the settings record, so the limit follows the
            // line type read there.
            if (index >= read.TargetCapacity()) {
                error = where + "more targets than the line takes";
                return false;
            }
            Target t;
            t.partner = Le32(r + 10);
            t.phone = Text(r + 18, kPhoneWidth);
            t.layer2Type = r[43];
            t.blocksize = Le16(r + 45);
            t.addrA = r[47];
            t.addrB = r[48];
            t.modulo = r[49];
            t.windowsize = r[50];
            t.layer3Type = r[53];
            std::memcpy(t.layer3.data(), r + 55, kLayer3Size);
            t.timeout = Le16(r + 68);
            t.compression = r[70];
            t.manualOnly = r[71];
            t.receiverPassword = Password(r + 72);
            t.senderPassword = Password(r + 112);
            // Any value of 2 or more reads as bundling on; 0 and 1 both read as off.
            t.bundling = Le16(r + 152) >= 2 ? 1 : 0;
            PutEntry(read.targets, index, std::optional<Target>(t));
            break;
        }
        case kRouteType:
            if (index >= kRouteLimit) {
                error = where + "more routes than the table takes";
                return false;
            }
            // Netmask, match and gateway come from offsets 12, 16 and 24, in Route's field order.
            PutEntry(read.routes, index, std::optional<Route>(Route{Le32(r + 12), Le32(r + 16), Le32(r + 24)}));
            break;
        // Only the filter type is left after the range check above.
        default: {
            if (index >= kFilterLimit) {
                error = where + "more filter entries than the table takes";
                return false;
            }
            Filter f;
            f.action = r[10];
            f.protocol = r[11];
            f.sendMask = Le32(r + 12);
            f.sendMatch = Le32(r + 16);
            f.receiveMask = Le32(r + 20);
            f.receiveMatch = Le32(r + 24);
            f.port = Le16(r + 30);
            PutEntry(read.filters, index, std::optional<Filter>(f));
            break;
        }
        }
        // Counted only after a record passes every check, so counts[type] is always the next index
        // expected.
        ++counts[type];
        lastType = type;
        at += length;
    }
    // A chain with no records ends here, including an area whose first byte is still 0xFF.
    if (!haveSettings) {
        error = "no configuration in the image";
        return false;
    }
    flash = std::move(read);
    return true;
}

}  // namespace kaldex::sim
