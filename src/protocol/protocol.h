#pragma once
// The router protocol: one context, nine states, one dispatcher, and the
// procedures the application calls (each in its own source file).
//
// Theory of operation
// -------------------
// Exactly one procedure runs at a time. A procedure is a chain of steps: each
// step sends one request and the reply (or its acknowledgement) starts the
// next. Replies come through OnDatagram, which drops what the state does not
// admit and hands the rest to a handler. A handler returns 0 when it consumed
// the datagram, 1 when the datagram was not expected now, 7 when it was
// malformed, or a result code the router reported; ProtocolError turns a
// nonzero code into the end of the operation:
//   - 11 and 12 go to the error report and the login stays;
//   - below LoggedIn the state silently returns to Idle;
//   - from the logged-in router the login ends with Close(code) and is reported;
//   - from anyone else only 13 and 14 (firmware time-outs) end the operation.
// Transport errors end any operation that is not Idle, without Close.
//
// Results travel up through the functions the caller passed in. Each
// procedure keeps its own; ClearSteps forgets them all when an operation ends,
// so that no late reply reaches a function of another procedure.
//
// A request that awaits a reply (state Transfer, and the log-in requests) is
// bounded: once the router has acknowledged it, the reply must come within
// kReplyTimeoutTicks, or the operation ends as if the transport had failed.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.h"
#include "protocol/catalogue.h"
#include "transport/transaction_engine.h"

namespace kaldex {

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

// Codes the protocol itself reports besides the transport's.
enum ProtocolCode : int {
    kNotExpected = 1,
    kMalformed = 7,
    kFlashWriteFailed = 12,
    kFirmwareTimeout = 13,
    kResetTimeout = 14,
    kNoHandler = 9999,
};

using HardwareAddress = std::array<std::uint8_t, 6>;

struct RouterDescriptor {
    int kind = 0;  // 0 a router answered, 1 end of the scan
    Ipv4Value address = 0;
    HardwareAddress hardwareAddress{};
    Ipv4Value holder = 0;
};

struct OverviewChannel {
    int state = 0;
    Ipv4Value partner = 0;
    std::string phoneNumber;
};

struct OverviewRecord {
    int kind = 0;  // 0 a router answered, 1 end
    Ipv4Value source = 0;
    OverviewChannel channel[2];
    int dChannel = 0;  // 0 when the reply is too short to carry it
    int lineType = 0;
    std::string firmware;
};

struct LoginResult {
    int kind = 0;  // 0 accepted, 1 password requested, 2 refused
    std::uint16_t challenge = 0;
    std::uint16_t challengeSequence = 0;
    std::uint16_t targetCount = 0;
    std::uint16_t routeCount = 0;
    std::uint16_t filterCount = 0;
    std::string netmask;
    std::string phoneNumber;
    std::uint8_t dChannel = 0;
    std::uint8_t lineType = 0;
    std::string firmware;
    std::uint16_t reason = 0;
    std::string holder;
};

struct ChannelStatus {
    int state = 0;
    int detail = 0;
    std::string partner;
    std::string phoneNumber;
    std::uint32_t duration = 0;
    std::uint32_t chargeUnits = 0;
    std::uint32_t outgoingPackets = 0;
    std::uint32_t incomingPackets = 0;
};

struct LineStatus {
    ChannelStatus channel[2];
};

// Ten key bytes from a 16-bit key; XOR with them scrambles and unscrambles.
std::array<std::uint8_t, wire::kPasswordLength> PasswordKeyBytes(std::uint16_t key);
// Pads (or cuts) the password to 10 bytes and scrambles it with the key.
std::array<std::uint8_t, wire::kPasswordLength> ScramblePassword(std::string_view password,
                                                                std::uint16_t key);

class Protocol {
public:
    using ErrorReport = std::function<void(int code)>;
    using ScanReplyFn = std::function<void(const RouterDescriptor&)>;
    using OverviewFn = std::function<void(const OverviewRecord&)>;
    using LoginFn = std::function<void(const LoginResult&)>;
    using ReadFinalFn = std::function<void(TargetList, RouteList, FilterList)>;
    using CountFn = std::function<void(int)>;  // write count, or a result code (0 success)
    using StatusFn = std::function<void(const LineStatus&)>;
    using AccountingFn = std::function<void(TargetList*)>;
    using ProgressFn = std::function<void(int percent)>;

    static constexpr int kReplyTimeoutTicks = 10;

    explicit Protocol(TransactionEngine& engine);

    // Opens the endpoint through the engine; its nonzero result is returned unchanged.
    int StartProtocol(ErrorReport errorReport, Ipv4Value scanAddress);

    // Discovery.
    void ScanRouters(ScanReplyFn reply);
    void ScanOverview(OverviewFn reply);

    // Log-in and log-out.
    // Wide enough to hand back any address unchanged.
    std::int64_t OpenRouter(LoginFn result, Ipv4Value router);
    void AnswerChallenge(std::uint16_t challengeSequence, std::string_view password,
                         std::uint16_t challenge);
    void CloseRouter();

    // Configuration transfer.
    void ReadConfiguration(std::uint16_t targets, std::uint16_t routes, std::uint16_t filters,
                           ReadFinalFn final);
    // Absent working lists are skipped. The lists must outlive the write, or
    // CloseRouter must be called before they go.
    void WriteConfiguration(TargetList* workingTargets, const TargetList* snapshotTargets,
                            RouteList* workingRoutes, const RouteList* snapshotRoutes,
                            FilterList* workingFilters, const FilterList* snapshotFilters,
                            CountFn final);
    void WriteSettings(CountFn result, const RouterSettings& settings);
    void SetRouterPassword(CountFn result, std::string_view newPassword,
                           std::string_view currentPassword, bool exclusive);

    // Line status and accounting.
    void StartStatus(StatusFn status);
    void StopStatus();
    void ConnectTarget(std::uint16_t index);
    void DisconnectChannel(int channel);
    // The list must outlive the read (or CloseRouter come first); the result
    // function receives it filled.
    void ReadAccounting(AccountingFn result, TargetList* targets);
    void ReadAndResetAccounting(AccountingFn result, TargetList* targets);

    // Firmware. Lists are null when the router was opened without a log-in.
    int DownloadFirmware(const HardwareAddress& hardwareAddress, const RouterSettings& settings,
                         const TargetList* targets, const RouteList* routes,
                         const FilterList* filters, ScanReplyFn final, ProgressFn progress);
    // Where firmware images are looked for (setting FirmwarePath).
    void SetFirmwareDirectory(std::string directory) { firmwareDirectory_ = std::move(directory); }

    ProtocolState State() const { return state_; }
    Ipv4Value LoggedInRouter() const { return loggedIn_; }
    Ipv4Value ScanAddress() const { return scanAddress_; }

private:
    using Handler = int (Protocol::*)(Ipv4Value, std::uint16_t, const PayloadReader&);
    struct Route {
        Command command;
        bool loggedIn;
        Handler handler;
    };
    static const Route kRoutes[];

    // Shared machinery. OnDatagram is the datagram handler given to the engine.
    void OnDatagram(Ipv4Value source, std::uint16_t command, std::uint16_t sequence,
                    const std::uint8_t* payload, std::size_t length);
    void OnTransportError(int code);
    void ProtocolError(int code, Ipv4Value source);
    void EndLogin(int code, bool sendClose);
    // Back to Idle with everything of the login forgotten; the router that was logged in.
    Ipv4Value DropLogin();  // ends the operation and reports the code
    void ClearSteps();
    int Send(Ipv4Value to, Command command, const std::uint8_t* payload, std::size_t length,
             bool reliable, TransactionEngine::Completion completion = nullptr);
    // Sends a request that awaits a reply: state Transfer, reply time-out armed on its ack.
    int SendAwaitingReply(Command command, const std::uint8_t* payload, std::size_t length,
                          Command expected, int table = -1);
    // The awaited reply arrived: back to LoggedIn, time-out off.
    void ReplyArrived();
    // Completion for a request whose answer must follow: once the router has
    // acknowledged it, the answer must come within kReplyTimeoutTicks while
    // the state is still waitingIn, or the operation ends as if unacknowledged.
    TransactionEngine::Completion ReplyDeadline(ProtocolState waitingIn);
    void StopReplyDeadline();
    bool Awaiting(Command expected, int table = -1) const;
    // True when a request that awaits a reply may start now. While another
    // one awaits its reply the login ends with 8999; otherwise nothing happens.
    bool ReadyForRequest();
    void Report(int code) {
        if (errorReport_) errorReport_(code);
    }

    // Handlers (one file per procedure).
    int OnLoaderReady(Ipv4Value, std::uint16_t, const PayloadReader&);
    int OnStatusReport(Ipv4Value, std::uint16_t, const PayloadReader&);
    int OnIgnored(Ipv4Value, std::uint16_t, const PayloadReader&);
    int OnChallenge(Ipv4Value, std::uint16_t, const PayloadReader&);
    int OnOpenAccepted(Ipv4Value, std::uint16_t, const PayloadReader&);
    int OnOpenRefused(Ipv4Value, std::uint16_t, const PayloadReader&);
    int OnSetPasswordResult(Ipv4Value, std::uint16_t, const PayloadReader&);
    int OnWriteSettingsResult(Ipv4Value, std::uint16_t, const PayloadReader&);
    int FinishResult(Command which, const PayloadReader&);  // both results above
    int OnEntryData(Ipv4Value, std::uint16_t, const PayloadReader&);
    int OnWriteEntryResult(Ipv4Value, std::uint16_t, const PayloadReader&);
    int OnAccountingData(Ipv4Value, std::uint16_t, const PayloadReader&);
    int OnScanReply(Ipv4Value, std::uint16_t, const PayloadReader&);
    int OnOverviewReply(Ipv4Value, std::uint16_t, const PayloadReader&);

    // Configuration transfer steps.
    void ReadNextTable();
    void SendReadEntry();
    void TableRead();
    void WriteStep();
    void StartAccounting(AccountingFn result, TargetList* targets, std::uint8_t mode);
    void SendAccountingRequest();

    // Firmware steps.
    void StartReset(const HardwareAddress& hardwareAddress);
    void StartTransfer();
    void SendBlock();
    void LastBlockAcknowledged(Ipv4Value loader);
    // Arms the time-out of a download stage: error `code` unless the state has
    // left `waiting` by then. A stage that ends in time frees its slot at once,
    // so downloads in quick succession cannot fill the timer table.
    void ArmPhaseTimeout(ProtocolState waiting, int code, int ticks);
    void EndPhaseTimeout();
    // Broadcasts Scan every few seconds while this download waits for its loader.
    void ScanForLoader(unsigned serial);
    // A ScanReply while waiting for the loader or for the restarted router.
    int OnFirmwareScanReply(const RouterDescriptor& descriptor);

    TransactionEngine& engine_;
    ErrorReport errorReport_;
    ProtocolState state_ = ProtocolState::Idle;
    Ipv4Value scanAddress_ = 0;
    Ipv4Value currentRouter_ = 0;
    Ipv4Value loggedIn_ = 0;
    Command expected_ = Command::EntryData;
    int expectedTable_ = -1;
    int replyTimer_ = -1;
    unsigned replySerial_ = 0;  // tells a stale deadline from the current one

    // Step and final functions, one set per procedure.
    ScanReplyFn scanReply_;
    OverviewFn overviewReply_;
    LoginFn loginResult_;
    ReadFinalFn readFinal_;
    CountFn writeFinal_;
    CountFn result_;
    StatusFn status_;
    AccountingFn accountingResult_;
    ScanReplyFn firmwareFinal_;
    ProgressFn progress_;

    // Configuration read: the table in progress and the lists being filled.
    struct ReadContext {
        int table = 0;  // 0 targets, 1 routes, 2 filters
        std::uint16_t counts[3] = {};
        std::uint16_t nextIndex = 0;
        std::optional<TargetList> targets;
        std::optional<RouteList> routes;
        std::optional<FilterList> filters;
    } read_;

    // Configuration write: the pair in progress and the cursors.
    struct WriteContext {
        int table = 0;
        TargetList* workingTargets = nullptr;
        const TargetList* snapshotTargets = nullptr;
        RouteList* workingRoutes = nullptr;
        const RouteList* snapshotRoutes = nullptr;
        FilterList* workingFilters = nullptr;
        const FilterList* snapshotFilters = nullptr;
        std::size_t working = 0;   // 0-based cursors
        std::size_t snapshot = 0;
        int sent = 0;
    } write_;

    // Accounting read.
    struct AccountingContext {
        TargetList* targets = nullptr;
        std::size_t next = 0;
        std::uint8_t mode = 0;
    } accounting_;

    // Firmware download; the image is kept until the next download.
    struct DownloadContext {
        std::vector<std::uint8_t> image;
        std::size_t offset = 0;
        Ipv4Value loaderAddress = 0;
        Ipv4Value blockDestination = 0;
        HardwareAddress hardwareAddress{};
        int lastPercent = -1;  // none yet; kept across downloads
        int phaseTimer = -1;  // the time-out of the current stage, so it can be freed early
        unsigned serial = 0;  // tells a late timer of an earlier download from this one's
    } download_;
    std::string firmwareDirectory_ = ".";
};

}  // namespace kaldex
