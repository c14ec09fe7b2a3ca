#pragma once
// Firmware images and the configuration records written into them.
//
// An image is a file of at least 0x60000 bytes carrying the marker 0x4224
// (little-endian) at 0x5FFFC. The router loads it at paragraph 0x8000; the
// 16-bit paragraph address at 0x5FFF6 says where its configuration area
// starts. The records written there are little-endian throughout, unlike the
// wire, and each carries an Internet checksum over its little-endian words.
//
// Everything here is a pure function of its arguments. The area's position
// comes from the image itself, so every write is checked against the image
// bounds: an image that cannot take the records is refused whole.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "config/records.h"
#include "transport/address.h"

namespace kaldex {

inline constexpr std::size_t kFirmwareMinSize = 0x60000;
inline constexpr std::size_t kFirmwareMarkerOffset = 0x5FFFC;
inline constexpr std::size_t kFirmwareAreaPointerOffset = 0x5FFF6;
inline constexpr std::uint16_t kFirmwareMarker = 0x4224;
inline constexpr std::uint32_t kFirmwareLoadParagraph = 0x8000;

inline constexpr std::size_t kSettingsRecordSize = 70;
inline constexpr std::size_t kTargetRecordSize = 164;
inline constexpr std::size_t kRouteRecordSize = 28;
inline constexpr std::size_t kFilterRecordSize = 32;

enum ConfigurationRecordType : std::uint8_t {
    kSettingsRecord = 1,
    kTargetRecord = 2,
    kRouteRecord = 3,
    kFilterRecord = 4,
};

// Image offset of the configuration area; none when the image is too short,
// lacks the marker, or places the area before its own start.
std::optional<std::size_t> ConfigurationAreaOffset(std::span<const std::uint8_t> image);

// RFC 1071 checksum over little-endian 16-bit words; a trailing odd byte is
// the low byte of a last word.
std::uint16_t ConfigurationChecksum(std::span<const std::uint8_t> bytes);

// Single records, checksum included. The workstation address goes into the
// settings record only when settings.exclusive is set.
std::array<std::uint8_t, kSettingsRecordSize> MakeSettingsRecord(const RouterSettings& settings, Ipv4Value workstation);
// A target without a layer-2 or layer-3 definition gets zeros for it; such
// targets are left out of an image (see ConfigurationRecords).
std::array<std::uint8_t, kTargetRecordSize> MakeTargetRecord(const ConnectionTarget& target, std::uint16_t index);
std::array<std::uint8_t, kRouteRecordSize> MakeRouteRecord(const RouteEntry& route, std::uint16_t index);
std::array<std::uint8_t, kFilterRecordSize> MakeFilterRecord(const FilterEntry& filter, std::uint16_t index);

// The whole configuration in image order: settings, the targets that have
// both protocol definitions (indexes counting only those), routes, filters.
// Absent lists contribute nothing.
std::vector<std::uint8_t> ConfigurationRecords(const RouterSettings& settings, Ipv4Value workstation,
                                               const TargetList* targets, const RouteList* routes,
                                               const FilterList* filters);

// Writes the records at the configuration area. False, with the image
// untouched, when the image is invalid or the records would run past its end.
bool EmbedConfiguration(std::vector<std::uint8_t>& image, std::span<const std::uint8_t> records);

}  // namespace kaldex
