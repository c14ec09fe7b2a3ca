#pragma once
// The states of the router protocol and the one table of their rules.
//
// Theory of operation
// -------------------
// The protocol is a dispatcher and one part per procedure: discovery, log-in,
// configuration transfer, line monitoring, firmware download. Exactly one
// procedure runs at a time. A procedure is a chain of steps: each step sends
// one request and the reply (or its acknowledgement) starts the next.
//
// What each state admits, datagrams and procedures alike, is the table below
// and nothing else; so is which part handles a command and, where the command
// fixes it, the state it leads to. The state changes only through the
// dispatcher's EnterState.
//
// The dispatcher looks every datagram up here: dropped, not expected
// (kNotExpected), not a router's command (kNoHandler), or handed to the part
// of its row. A handler returns 0 when it consumed the datagram, kNotExpected
// when it was not the reply awaited, kMalformed when it was malformed, or a
// result code the router reported. ProtocolError turns a nonzero code into
// the end of the operation:
//   - kIndexBeyondTable and kFlashWriteFailed go to the error report and the
//     login stays;
//   - in Idle nothing happens; while a router is being opened the attempt
//     ends and is reported;
//   - from the logged-in router the login ends with Close(code) and is reported;
//   - from anyone else only the firmware time-outs end the operation (and
//     kLoaderWaiting, with which a download gives up on a silent loader).
// Transport errors end any operation that is not Idle, without Close, but
// for a firmware download, which retries what was lost (see firmware.cpp):
// once the router has left its configuration only its loader can take it back.
//
// Results travel up through the functions the caller passed in. Each part
// keeps its own; when an operation ends the dispatcher has every part forget
// them, so that no late reply reaches a function of another procedure.
//
// A request that awaits a reply (state Transfer, and the log-in requests) is
// bounded: once the router has acknowledged it, the reply must come within
// kReplyTimeoutTicks, or the operation ends as if the transport had failed.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

#include "protocol/catalogue.h"

namespace kaldex {

// The values are what OpenRouter returns while the protocol is busy.
enum class ProtocolState : int {
    Idle = 0,
    OpenSent = 1,
    ChallengeReceived = 2,
    LoggedIn = 3,
    Transfer = 4,
    LoaderStartSent = 5,
    Downloading = 6,
    AwaitRestart = 7,
    AwaitLoader = 8,
};

// The columns of the admission tables (Open = OpenSent, Chal = ChallengeReceived,
// Xfer = Transfer, LdSt = LoaderStartSent, ARst = AwaitRestart, ALdr = AwaitLoader).
inline constexpr ProtocolState kStateColumns[] = {
    ProtocolState::Idle,        ProtocolState::OpenSent,     ProtocolState::ChallengeReceived,
    ProtocolState::LoggedIn,    ProtocolState::Transfer,     ProtocolState::LoaderStartSent,
    ProtocolState::Downloading, ProtocolState::AwaitRestart, ProtocolState::AwaitLoader,
};
inline constexpr std::size_t kStateCount = std::size(kStateColumns);

// Who sent a datagram. The logged-in router is the current router as well and
// counts as the logged-in one.
enum class Sender : std::uint8_t { Other, CurrentRouter, LoggedInRouter };

// What the dispatcher does with a datagram.
enum class Verdict : std::uint8_t {
    Handle,       // its handler runs
    Drop,         // without a word
    NotExpected,  // protocol error kNotExpected
    NoHandler,    // not a command a router sends: protocol error kNoHandler
};

// What a procedure does when it is called.
enum class Admission : std::uint8_t {
    Yes,
    No,    // returns having sent nothing
    Busy,  // a request still awaits its reply: the login ends with kRequestPending
};

enum class Procedure : std::uint8_t {
    ScanRouters,
    ScanOverview,
    OpenRouter,
    AnswerChallenge,
    CloseRouter,
    ReadConfiguration,
    WriteConfiguration,
    WriteSettings,
    SetRouterPassword,
    StartStatus,
    StopStatus,
    ConnectTarget,
    DisconnectChannel,
    ReadAccounting,                // and ReadAndResetAccounting
    DownloadFirmware,              // with lists: the logged-in router is reset first
    DownloadFirmwareWithoutLogin,  // without lists: straight to the loader; stays last
};

// The part of the protocol that handles a command a router sends.
enum class HandledBy : std::uint8_t {
    Nobody,  // consumed without effect
    Discovery,
    Login,
    Transfer,
    Monitor,
    Firmware,
};
inline constexpr std::size_t kHandlerCount = 6;

namespace admission {

// Datagrams: H handled, N not expected, x dropped. While a router is being
// opened or loaded only that router is heard; a row marked "logged in" is
// dropped from anyone but the logged-in router. Conditions on the payload,
// on the reply awaited and on the status function are the handlers' own.
//
// "handled by" names the part whose handler gets the datagram; a ScanReply
// that a download awaits goes on from discovery to the download. "next" is
// the state a handled datagram leads to once its handler has accepted it;
// "same" where it leaves the state as it is or, for ScanReply, where the
// download it answers decides.
namespace incoming {
inline constexpr Verdict H = Verdict::Handle, N = Verdict::NotExpected, x = Verdict::Drop;
inline constexpr std::optional<ProtocolState> same = std::nullopt, Idle = ProtocolState::Idle,
                                              Chal = ProtocolState::ChallengeReceived, LgIn = ProtocolState::LoggedIn,
                                              Down = ProtocolState::Downloading;
inline constexpr HandledBy nobody = HandledBy::Nobody, discovery = HandledBy::Discovery, login = HandledBy::Login,
                           transfer = HandledBy::Transfer, monitor = HandledBy::Monitor, firmware = HandledBy::Firmware;
inline constexpr bool kOnlyCurrentRouter[kStateCount] = {
    // Idle  Open  Chal  LgIn   Xfer   LdSt  Down  ARst   ALdr
    false, true, true, false, false, true, true, false, false,
};
struct Row {
    Command command;
    HandledBy handledBy;
    bool loggedIn;
    std::optional<ProtocolState> next;
    Verdict in[kStateCount];
};
inline constexpr Row kRows[] = {
    //                             handled    logged
    //                             by         in     next   Idle Open Chal LgIn Xfer LdSt Down ARst ALdr
    {Command::LoaderReady, firmware, false, Down, {N, N, N, N, N, H, N, N, N}},
    {Command::StatusReport, monitor, true, same, {x, x, x, H, H, x, x, x, x}},
    {Command::Close, nobody, true, same, {x, x, x, H, H, x, x, x, x}},
    {Command::Disconnect, nobody, true, same, {x, x, x, H, H, x, x, x, x}},
    {Command::Challenge, login, false, Chal, {N, H, N, N, N, N, N, N, N}},
    {Command::OpenAccepted, login, false, LgIn, {N, H, H, N, N, N, N, N, N}},
    {Command::OpenRefused, login, false, Idle, {N, H, H, N, N, N, N, N, N}},
    {Command::SetPasswordResult, transfer, true, LgIn, {x, x, x, N, H, x, x, x, x}},
    {Command::WriteSettingsResult, transfer, true, LgIn, {x, x, x, N, H, x, x, x, x}},
    {Command::EntryData, transfer, true, LgIn, {x, x, x, N, H, x, x, x, x}},
    {Command::WriteEntryResult, transfer, true, LgIn, {x, x, x, N, H, x, x, x, x}},
    {Command::AccountingData, monitor, true, LgIn, {x, x, x, N, H, x, x, x, x}},
    {Command::ScanReply, discovery, false, same, {H, N, N, N, N, N, N, H, H}},
    {Command::OverviewReply, discovery, false, same, {H, N, N, N, N, N, N, N, N}},
};
}  // namespace incoming

// Procedures: Y starts, x returns having sent nothing, B ends the login
// with kRequestPending.
namespace procedures {
inline constexpr Admission Y = Admission::Yes, x = Admission::No, B = Admission::Busy;
struct Row {
    Procedure procedure;
    Admission in[kStateCount];
};
inline constexpr Row kRows[] = {
    //                                          Idle Open Chal LgIn Xfer LdSt Down ARst ALdr
    {Procedure::ScanRouters, {Y, x, x, x, x, x, x, x, x}},
    {Procedure::ScanOverview, {Y, x, x, x, x, x, x, x, x}},
    {Procedure::OpenRouter, {Y, x, x, x, x, x, x, x, x}},
    {Procedure::AnswerChallenge, {x, x, Y, x, x, x, x, x, x}},
    {Procedure::CloseRouter, {x, x, Y, Y, Y, x, x, x, x}},
    {Procedure::ReadConfiguration, {x, x, x, Y, B, x, x, x, x}},
    {Procedure::WriteConfiguration, {x, x, x, Y, B, x, x, x, x}},
    {Procedure::WriteSettings, {x, x, x, Y, B, x, x, x, x}},
    {Procedure::SetRouterPassword, {x, x, x, Y, B, x, x, x, x}},
    {Procedure::StartStatus, {x, x, x, Y, Y, x, x, x, x}},
    {Procedure::StopStatus, {x, x, x, Y, Y, x, x, x, x}},
    {Procedure::ConnectTarget, {x, x, x, Y, Y, x, x, x, x}},
    {Procedure::DisconnectChannel, {x, x, x, Y, Y, x, x, x, x}},
    {Procedure::ReadAccounting, {x, x, x, Y, B, x, x, x, x}},
    {Procedure::DownloadFirmware, {x, x, x, Y, x, x, x, x, x}},
    {Procedure::DownloadFirmwareWithoutLogin, {Y, x, x, x, x, x, x, x, x}},
};
}  // namespace procedures

constexpr std::size_t ColumnOf(ProtocolState state) {
    for (std::size_t c = 0; c < kStateCount; ++c)
        if (kStateColumns[c] == state) return c;
    return kStateCount;
}

// The row of a command a router sends; null for any other.
constexpr const incoming::Row* RowOf(std::uint16_t command) {
    for (const incoming::Row& row : incoming::kRows)
        if (static_cast<std::uint16_t>(row.command) == command) return &row;
    return nullptr;
}

}  // namespace admission

// What the state does with a datagram of this command from this sender.
constexpr Verdict Admits(ProtocolState state, std::uint16_t command, Sender sender) {
    const std::size_t column = admission::ColumnOf(state);
    if (column == kStateCount) return Verdict::Drop;
    if (admission::incoming::kOnlyCurrentRouter[column] && sender != Sender::CurrentRouter) return Verdict::Drop;
    const admission::incoming::Row* row = admission::RowOf(command);
    if (row == nullptr) return Verdict::NoHandler;
    if (row->loggedIn && sender != Sender::LoggedInRouter) return Verdict::Drop;
    return row->in[column];
}

// The state a handled datagram of this command leads to, where the table fixes it.
constexpr std::optional<ProtocolState> NextState(Command command) {
    const admission::incoming::Row* row = admission::RowOf(static_cast<std::uint16_t>(command));
    return row != nullptr ? row->next : std::nullopt;
}

// Whether the procedure may start in this state.
constexpr Admission MayStart(ProtocolState state, Procedure procedure) {
    const std::size_t column = admission::ColumnOf(state);
    if (column == kStateCount) return Admission::No;
    for (const admission::procedures::Row& row : admission::procedures::kRows)
        if (row.procedure == procedure) return row.in[column];
    return Admission::No;
}

}  // namespace kaldex
