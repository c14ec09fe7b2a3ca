#pragma once
// Where each field sits in the payloads of the catalogue's commands, from the
// start of the payload. Sizes and the lengths that switch details on are in
// the catalogue; the fields of the three table entries are at the end.

#include <cstddef>

namespace kaldex::wire {

// --- workstation to router ----------------------------------------------------

// ReadEntry, WriteEntry, ReadAccounting and Connect: a table (or mode) byte
// and a 16-bit index; WriteEntry carries the entry after them.
namespace table_request {
inline constexpr std::size_t kTable = 0;
inline constexpr std::size_t kIndex = 1;
inline constexpr std::size_t kEntry = 3;
}  // namespace table_request

namespace connect {
inline constexpr std::size_t kMode = 0;
inline constexpr std::size_t kIndex = 1;
}  // namespace connect

namespace disconnect {
inline constexpr std::size_t kChannel = 0;
}  // namespace disconnect

namespace read_accounting {
inline constexpr std::size_t kMode = 0;
inline constexpr std::size_t kPosition = 1;  // in the list read, not the slot
}  // namespace read_accounting

namespace close {
inline constexpr std::size_t kCode = 0;  // only when the workstation ends the login for an error
}  // namespace close

namespace password_answer {
inline constexpr std::size_t kChallengeSequence = 0;
inline constexpr std::size_t kPassword = 2;
}  // namespace password_answer

namespace set_password {
inline constexpr std::size_t kKey = 0;
inline constexpr std::size_t kExclusive = 2;
inline constexpr std::size_t kNewPassword = 3;
inline constexpr std::size_t kCurrentPassword = 13;
}  // namespace set_password

namespace write_settings {
inline constexpr std::size_t kAddress = 0;
inline constexpr std::size_t kNetmask = 4;
inline constexpr std::size_t kPhoneNumber = 8;
inline constexpr std::size_t kLineType = 28;
}  // namespace write_settings

namespace loader_start {
inline constexpr std::size_t kHardwareAddress = 0;
inline constexpr std::size_t kAddress = 6;
}  // namespace loader_start

namespace firmware_block {
inline constexpr std::size_t kOffset = 0;
inline constexpr std::size_t kData = 4;
}  // namespace firmware_block

// --- router to workstation ----------------------------------------------------

namespace loader_ready {
inline constexpr std::size_t kBlockDestination = 0;
}  // namespace loader_ready

// Two channel blocks of kStatusChannelBlock bytes, the second right after the first.
namespace status_report {
inline constexpr std::size_t kState = 0;
inline constexpr std::size_t kDetail = 1;
inline constexpr std::size_t kPartner = 3;
inline constexpr std::size_t kPhoneNumber = 7;
inline constexpr std::size_t kDuration = 27;
inline constexpr std::size_t kChargeUnits = 31;
inline constexpr std::size_t kOutgoingPackets = 35;
inline constexpr std::size_t kIncomingPackets = 39;
}  // namespace status_report

namespace challenge {
inline constexpr std::size_t kChallenge = 0;
}  // namespace challenge

namespace open_accepted {
inline constexpr std::size_t kTargetCount = 2;
inline constexpr std::size_t kRouteCount = 4;
inline constexpr std::size_t kFilterCount = 6;
inline constexpr std::size_t kNetmask = 8;
inline constexpr std::size_t kPhoneNumber = 12;
inline constexpr std::size_t kDChannel = 32;
inline constexpr std::size_t kLineType = 33;
inline constexpr std::size_t kFirmware = 34;
}  // namespace open_accepted

namespace open_refused {
inline constexpr std::size_t kReason = 2;
inline constexpr std::size_t kHolder = 4;  // only in a longer reply
}  // namespace open_refused

// SetPasswordResult and WriteSettingsResult.
namespace result {
inline constexpr std::size_t kCode = 2;
}  // namespace result

// EntryData and WriteEntryResult name the table they answer for.
namespace table_reply {
inline constexpr std::size_t kTable = 2;
inline constexpr std::size_t kIndex = 3;
inline constexpr std::size_t kEntry = 5;   // EntryData
inline constexpr std::size_t kResult = 5;  // WriteEntryResult
}  // namespace table_reply

namespace accounting_data {
inline constexpr std::size_t kCounters = 4;  // 32-bit counters, one after the other
inline constexpr std::size_t kCounterSize = 4;
}  // namespace accounting_data

namespace scan_reply {
inline constexpr std::size_t kHardwareAddress = 2;
inline constexpr std::size_t kAddress = 8;
inline constexpr std::size_t kHolder = 12;
}  // namespace scan_reply

// Two channel blocks, then the line details (only in a reply long enough).
namespace overview_reply {
inline constexpr std::size_t kChannel[2] = {2, 27};
inline constexpr std::size_t kChannelState = 0;
inline constexpr std::size_t kChannelPartner = 1;
inline constexpr std::size_t kChannelPhoneNumber = 5;
inline constexpr std::size_t kDChannel = 52;
inline constexpr std::size_t kLineType = 53;
inline constexpr std::size_t kFirmware = 54;
}  // namespace overview_reply

// --- table entries --------------------------------------------------------------

namespace target_entry {
inline constexpr std::size_t kHost = 0;
inline constexpr std::size_t kPhone = 4;
inline constexpr std::size_t kLayer2Type = 24;
inline constexpr std::size_t kBlocksize = 25;
inline constexpr std::size_t kAddrA = 27;
inline constexpr std::size_t kAddrB = 28;
inline constexpr std::size_t kModulo = 29;
inline constexpr std::size_t kWindowsize = 30;
inline constexpr std::size_t kLayer3Type = 31;
inline constexpr std::size_t kLayer3Words = 32;  // six 16-bit values
inline constexpr std::size_t kLayer3Byte12 = 44;
inline constexpr std::size_t kTimeout = 45;
inline constexpr std::size_t kManualOnly = 47;
inline constexpr std::size_t kBundling = 48;
inline constexpr std::size_t kCompression = 49;
inline constexpr std::size_t kSenderPassword = 50;
inline constexpr std::size_t kReceiverPassword = 90;
}  // namespace target_entry

namespace route_entry {
inline constexpr std::size_t kNetmask = 0;
inline constexpr std::size_t kMatch = 4;
inline constexpr std::size_t kGateway = 8;
}  // namespace route_entry

namespace filter_entry {
inline constexpr std::size_t kSendMask = 0;
inline constexpr std::size_t kSendMatch = 4;
inline constexpr std::size_t kReceiveMask = 8;
inline constexpr std::size_t kReceiveMatch = 12;
inline constexpr std::size_t kProtocol = 16;
inline constexpr std::size_t kAction = 17;
inline constexpr std::size_t kPort = 20;  // 18 and 19 stay 0
}  // namespace filter_entry

}  // namespace kaldex::wire
