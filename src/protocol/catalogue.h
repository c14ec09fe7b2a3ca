#pragma once
// Every command of the router protocol in one place: its code, who sends it,
// how it is sent and the payload sizes that matter. Payloads start after the
// 4-byte header; where each field sits is in wire_layout.h. Integers are most
// significant byte first, texts fixed-width and NUL-padded.

#include <cstddef>
#include <cstdint>

#include "protocol/wire_layout.h"
#include "transport/byte_order.h"
#include "transport/udp_endpoint.h"

namespace kaldex {

enum class Command : std::uint16_t {
    // Workstation to router.
    LoaderStart = 0x0001,     // to scan address, unreliable, 10 bytes
    FirmwareBlock = 0x0002,   // to loader, reliable, 4 + up to 500
    FirmwareEnd = 0x0003,     // to loader, unreliable, 0
    ResetToLoader = 0x0004,   // to logged-in router, unreliable, 0
    OpenRequest = 0x1001,     // reliable, 0
    Close = 0x1003,           // unreliable, 0 or 2 (error code); also from the router, ignored
    SetPassword = 0x1005,     // reliable, 23
    ReadEntry = 0x1011,       // reliable, 3
    ReadAccounting = 0x1012,  // reliable, 3
    Connect = 0x1013,         // reliable, 3
    Disconnect = 0x1014,      // reliable, 1; also from the router, ignored
    StatusOn = 0x1015,        // reliable, 0
    StatusOff = 0x1016,       // reliable, 0
    WriteEntry = 0x1017,      // reliable, 3 + entry
    WriteSettings = 0x1018,   // reliable, 29
    PasswordAnswer = 0x3004,  // reliable, 12
    Scan = 0xF031,            // to scan address, unreliable, 0
    OverviewScan = 0xF032,    // to scan address, unreliable, 0

    // Router to workstation.
    LoaderReady = 0x0011,
    StatusReport = 0x0F01,
    Challenge = 0x1004,
    OpenAccepted = 0x3001,
    OpenRefused = 0x3003,
    SetPasswordResult = 0x3005,
    EntryData = 0x3011,
    AccountingData = 0x3012,
    WriteEntryResult = 0x3017,
    WriteSettingsResult = 0x3018,
    ScanReply = 0x3031,
    OverviewReply = 0x3032,
};

// First payload byte of table requests.
enum TableId : std::uint8_t {
    kTargetTable = 0xFF,
    kRouteTable = 0xF0,
    kFilterTable = 0x0F,
};

// Smallest payloads the handlers accept, and the lengths that switch details on.
namespace wire {
inline constexpr std::size_t kLoaderStartSize = 10;
inline constexpr std::size_t kFirmwareBlockData = 500;
inline constexpr std::size_t kPasswordAnswerSize = 12;
inline constexpr std::size_t kSetPasswordSize = 23;
inline constexpr std::size_t kTableRequestSize = 3;
inline constexpr std::size_t kConnectSize = 3;
inline constexpr std::size_t kDisconnectSize = 1;
inline constexpr std::size_t kCloseWithCodeSize = 2;
inline constexpr std::size_t kWriteSettingsSize = 29;
inline constexpr std::size_t kPasswordLength = 10;

inline constexpr std::size_t kLoaderReadyMin = 4;
inline constexpr std::size_t kStatusReportMin = 86;
inline constexpr std::size_t kStatusChannelBlock = 43;
inline constexpr std::size_t kChallengeSize = 2;
inline constexpr std::size_t kOpenAcceptedMin = 8;
inline constexpr std::size_t kOpenAcceptedDetails = 44;
inline constexpr std::size_t kOpenRefusedMin = 4;
inline constexpr std::size_t kResultMin = 4;
inline constexpr std::size_t kEntryDataMin = 5;
inline constexpr std::size_t kEntryDataEmpty = 6;  // this long or shorter: no entry at the index
inline constexpr std::size_t kAccountingDataMin = 32;
inline constexpr std::size_t kWriteEntryResultMin = 7;
inline constexpr std::size_t kScanReplyMin = 16;
inline constexpr std::size_t kOverviewReplyMin = 52;
inline constexpr std::size_t kOverviewReplyDetails = 64;

inline constexpr std::size_t kTargetEntrySize = 130;
inline constexpr std::size_t kRouteEntrySize = 12;
inline constexpr std::size_t kFilterEntrySize = 22;
inline constexpr std::size_t kPhoneField = 20;
inline constexpr std::size_t kFirmwareField = 10;
}  // namespace wire

}  // namespace kaldex
