#pragma once
// Firmware images as the router's loader sees them.
//
// An image is at least 0x60000 bytes long and carries the bytes 0x24 0x42 at
// 0x5FFFC. The 16-bit little-endian paragraph address at 0x5FFF6 tells where
// the configuration area starts (the image sits at paragraph 0x8000): offset
// (S - 0x8000) * 16. The workstation writes the configuration there as a run
// of records, each with a 10-byte header (0xEF 0xBE, Internet checksum over
// little-endian words, type, length, index); little-endian throughout. The
// run ends at the first position that does not start with 0xEF 0xBE.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "sim/model.h"

namespace kaldex::sim {

inline constexpr std::size_t kImageMinSize = 0x60000;
inline constexpr std::size_t kImageMarkerOffset = 0x5FFFC;
inline constexpr std::size_t kImageAreaPointerOffset = 0x5FFF6;
inline constexpr std::uint32_t kImageLoadParagraph = 0x8000;
// Where make-firmware puts the configuration area: 16 KiB before the end of
// a minimal image, room enough for the largest configuration (8830 bytes).
inline constexpr std::size_t kImageAreaOffset = 0x5C000;
// The loader takes no image larger than this.
inline constexpr std::size_t kImageMaxSize = 0x100000;

// What make-firmware builds an image from.
struct FirmwareRecipe {
    std::string version;  // at most 10 characters
    bool dss1 = true;
    std::size_t size = kImageMinSize;
};

// A valid image without configuration: a readable header naming the
// D-channel protocol and version, filler code, an erased (0xFF)
// configuration area, the area pointer and the marker.
bool MakeFirmwareImage(const FirmwareRecipe& recipe, std::vector<std::uint8_t>& image, std::string& error);
bool WriteFirmwareFile(const std::filesystem::path& file, const FirmwareRecipe& recipe, std::string& error);
// "fw_dss1.<version>" or "fw_1tr6.<version>".
std::string FirmwareFileName(const FirmwareRecipe& recipe);

// RFC 1071 ones' complement sum of little-endian 16-bit words (an odd last
// byte is the low byte of a last word), not yet complemented.
std::uint16_t OnesComplementSum(std::span<const std::uint8_t> bytes);

// Checks an image and reads the configuration records out of it into
// `flash` (settings and all three tables; the hardware address and name are
// left alone). False with a reason when the image is too short, lacks the
// marker, points its area outside itself, or any record is malformed, out
// of order or fails its checksum; `flash` is then untouched.
bool ReadImageConfiguration(std::span<const std::uint8_t> image, RouterFlash& flash, std::string& error);

}  // namespace kaldex::sim
