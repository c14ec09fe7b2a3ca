#pragma once
// The router's side of the wire: command codes, the entry layouts as the
// router stores and reports them, and the password scrambling. Integers are
// most significant byte first, texts fixed-width and NUL-padded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/model.h"

namespace kaldex::sim {

using Bytes = std::vector<std::uint8_t>;

namespace cmd {
// From the workstation.
inline constexpr std::uint16_t kLoaderStart = 0x0001;
inline constexpr std::uint16_t kFirmwareBlock = 0x0002;
inline constexpr std::uint16_t kFirmwareEnd = 0x0003;
inline constexpr std::uint16_t kResetToLoader = 0x0004;
inline constexpr std::uint16_t kOpenRequest = 0x1001;
inline constexpr std::uint16_t kClose = 0x1003;
inline constexpr std::uint16_t kSetPassword = 0x1005;
inline constexpr std::uint16_t kReadEntry = 0x1011;
inline constexpr std::uint16_t kReadAccounting = 0x1012;
inline constexpr std::uint16_t kConnect = 0x1013;
inline constexpr std::uint16_t kDisconnect = 0x1014;
inline constexpr std::uint16_t kStatusOn = 0x1015;
inline constexpr std::uint16_t kStatusOff = 0x1016;
inline constexpr std::uint16_t kWriteEntry = 0x1017;
inline constexpr std::uint16_t kWriteSettings = 0x1018;
inline constexpr std::uint16_t kPasswordAnswer = 0x3004;
inline constexpr std::uint16_t kScan = 0xF031;
inline constexpr std::uint16_t kOverviewScan = 0xF032;
// From the router.
inline constexpr std::uint16_t kLoaderReady = 0x0011;
inline constexpr std::uint16_t kStatusReport = 0x0F01;
inline constexpr std::uint16_t kChallenge = 0x1004;
inline constexpr std::uint16_t kOpenAccepted = 0x3001;
inline constexpr std::uint16_t kOpenRefused = 0x3003;
inline constexpr std::uint16_t kSetPasswordResult = 0x3005;
inline constexpr std::uint16_t kEntryData = 0x3011;
inline constexpr std::uint16_t kAccountingData = 0x3012;
inline constexpr std::uint16_t kWriteEntryResult = 0x3017;
inline constexpr std::uint16_t kWriteSettingsResult = 0x3018;
inline constexpr std::uint16_t kScanReply = 0x3031;
inline constexpr std::uint16_t kOverviewReply = 0x3032;
// Both ways.
inline constexpr std::uint16_t kAck = 0xFF00;
}  // namespace cmd

inline constexpr std::size_t kHeader = 4;
inline constexpr std::uint8_t kTargetTableId = 0xFF;
inline constexpr std::uint8_t kRouteTableId = 0xF0;
inline constexpr std::uint8_t kFilterTableId = 0x0F;

inline constexpr std::size_t kTargetEntrySize = 130;
inline constexpr std::size_t kRouteEntrySize = 12;
inline constexpr std::size_t kFilterEntrySize = 22;
inline constexpr std::size_t kChannelBlockSize = 43;

// Result codes of the router's own replies.
inline constexpr std::uint16_t kResultOk = 0;
inline constexpr std::uint16_t kResultWrongPassword = 3;
inline constexpr std::uint16_t kResultMalformed = 7;
inline constexpr std::uint16_t kResultOutsideTable = 11;
inline constexpr std::uint16_t kResultFlashFailed = 12;

// Refusal reasons of OpenRefused.
inline constexpr std::uint16_t kRefusedGeneral = 1;
inline constexpr std::uint16_t kRefusedWrongPassword = 3;
inline constexpr std::uint16_t kRefusedBusy = 4;
inline constexpr std::uint16_t kRefusedNotAllowed = 5;
inline constexpr std::uint16_t kRefusedTimeout = 6;

// The name of a command for the traffic log ("0x1234" for unknown ones).
std::string CommandName(std::uint16_t command);

inline std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline void SetBe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void SetBe32(std::uint8_t* p, std::uint32_t v) {
    SetBe16(p, v >> 16);
    SetBe16(p + 2, v);
}
// Copies at most width bytes of the text; the rest of the field is left as it is (zero).
void SetText(std::uint8_t* p, std::size_t width, std::string_view text);

// A whole datagram: header and payload.
Bytes Datagram(std::uint16_t command, std::uint16_t sequence, const Bytes& payload = {});

// Entries in their wire layouts (the EntryData entry and the WriteEntry tail).
void EncodeTarget(const Target& target, std::uint8_t* out);
Target DecodeTarget(const std::uint8_t* in);
void EncodeRoute(const Route& route, std::uint8_t* out);
Route DecodeRoute(const std::uint8_t* in);
void EncodeFilter(const Filter& filter, std::uint8_t* out);
Filter DecodeFilter(const std::uint8_t* in);

// The ten key bytes of the scrambling; XOR with them both ways.
std::array<std::uint8_t, kPasswordWidth> KeyStream(std::uint16_t key);
// The ten password bytes behind a scrambled field.
std::array<std::uint8_t, kPasswordWidth> Unscramble(const std::uint8_t* scrambled, std::uint16_t key);
// A stored password padded with NULs to the ten bytes it is compared as.
std::array<std::uint8_t, kPasswordWidth> PaddedPassword(std::string_view password);

}  // namespace kaldex::sim
