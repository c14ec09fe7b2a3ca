#pragma once
// The router protocol: one context, nine states, one dispatcher, and the
// procedures the application calls (each in its own source file). The state
// rules are in admission.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.h"
#include "protocol/admission.h"
#include "protocol/catalogue.h"
#include "transport/result_code.h"
#include "transport/transaction_engine.h"

namespace kaldex {

using HardwareAddress = std::array<std::uint8_t, 6>;

// What a scan reports: one router's answer, then its end.
enum class ScanKind : int { RouterAnswered = 0, EndOfScan = 1 };

struct RouterDescriptor {
    ScanKind kind = ScanKind::RouterAnswered;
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
    ScanKind kind = ScanKind::RouterAnswered;
    Ipv4Value source = 0;
    OverviewChannel channel[2];
    int dChannel = 0;  // 0 when the reply is too short to carry it
    int lineType = 0;
    std::string firmware;
};

enum class LoginKind : int { Accepted = 0, PasswordRequested = 1, Refused = 2 };

// Why the router refused; it may send other values, which carry through as they are.
enum class RefusalReason : std::uint16_t {
    WrongPassword = 3,
    HeldElsewhere = 4,   // by another workstation
    NotAllowedHere = 5,  // not from this workstation
    TimedOut = 6,
};

struct LoginResult {
    LoginKind kind = LoginKind::Accepted;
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
    RefusalReason reason{};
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

// A slot the router holds in a table being written, and the 0-based position
// of its record in the snapshot.
struct HeldSlot {
    std::uint16_t slot = 0;
    std::size_t position = 0;
};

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
    // A new overview scan ends one still running, which then reports nothing more.
    void ScanOverview(OverviewFn reply);
    // Ends a running overview scan at once: no second query, no end record.
    void EndOverviewScan();

    // Log-in and log-out.
    // Wide enough to hand back any address unchanged.
    std::int64_t OpenRouter(LoginFn result, Ipv4Value router);
    void AnswerChallenge(std::uint16_t challengeSequence, std::string_view password,
                         std::uint16_t challenge);
    void CloseRouter();

    // Configuration transfer.
    void ReadConfiguration(std::uint16_t targets, std::uint16_t routes, std::uint16_t filters,
                           ReadFinalFn final);
    // Leaves the router holding each working list at indexes 0..n-1 and
    // nothing beyond, given the snapshots of what it holds (their slots may
    // have gaps). Sends only what differs: working record i unless the router
    // holds an equal one at i, then deletions of the slots it holds beyond
    // the list. The working records are numbered 0..n-1, so after success
    // clones of them are the next snapshots. The final function gets the
    // number of WriteEntry requests. Absent working lists are skipped. The
    // lists must outlive the write, or CloseRouter must be called before they go.
    void WriteConfiguration(TargetList* workingTargets, const TargetList* snapshotTargets,
                            RouteList* workingRoutes, const RouteList* snapshotRoutes,
                            FilterList* workingFilters, const FilterList* snapshotFilters,
                            CountFn final);
    void WriteSettings(CountFn result, const RouterSettings& settings);
    void SetRouterPassword(CountFn result, std::string_view newPassword,
                           std::string_view currentPassword, bool exclusive);

    // Line status and accounting. `acknowledged` is called once the router
    // has acknowledged the request (not when nothing was sent).
    void StartStatus(StatusFn status, TransactionEngine::Completion acknowledged = nullptr);
    void StopStatus(TransactionEngine::Completion acknowledged = nullptr);
    void ConnectTarget(std::uint16_t index, TransactionEngine::Completion acknowledged = nullptr);
    void DisconnectChannel(int channel, TransactionEngine::Completion acknowledged = nullptr);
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
    // A reliable request still waits for its acknowledgement.
    bool RequestPending() const { return engine_.Pending(); }
    Ipv4Value LoggedInRouter() const { return loggedIn_; }
    Ipv4Value ScanAddress() const { return scanAddress_; }

private:
    using Handler = int (Protocol::*)(Ipv4Value, std::uint16_t, const PayloadReader&);
    struct Route {
        Command command;
        Handler handler;
    };
    // The handler of each command a router sends.
    static const Route kRoutes[];

    // The one place the state changes.
    void EnterState(ProtocolState state) { state_ = state; }
    Sender SenderOf(Ipv4Value source) const;
    // True when the procedure may start now. One that would collide with a
    // request awaiting its reply ends the login with kRequestPending, as the
    // engine refuses a second pending request, so that the caller hears of it.
    bool MayStartNow(Procedure procedure);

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
    // The state the admission table gives for a handled datagram of this command.
    void EnterStateAfter(Command command);
    // The awaited reply arrived: the state its row names (LoggedIn), time-out off.
    void ReplyArrived(Command reply);
    // Completion for a request whose answer must follow: once the router has
    // acknowledged it, the answer must come within kReplyTimeoutTicks while
    // the state is still waitingIn, or the operation ends as if unacknowledged.
    TransactionEngine::Completion ReplyDeadline(ProtocolState waitingIn);
    void StopReplyDeadline();
    // Whether this is the reply the Transfer awaits.
    bool Awaiting(Command expected, int table = -1) const;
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
    ProtocolState state_{ProtocolState::Idle};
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
    int overviewTimers_[2] = {-1, -1};  // the second query and the end, while armed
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

    // Configuration write: the pair in progress, the slots the router holds in
    // its table, and how far the write has come.
    struct WriteContext {
        int table = 0;
        TargetList* workingTargets = nullptr;
        const TargetList* snapshotTargets = nullptr;
        RouteList* workingRoutes = nullptr;
        const RouteList* snapshotRoutes = nullptr;
        FilterList* workingFilters = nullptr;
        const FilterList* snapshotFilters = nullptr;
        bool gathered = false;      // held is this table's
        std::vector<HeldSlot> held;  // by rising slot
        std::size_t index = 0;      // next working index to compare (0-based)
        std::size_t next = 0;       // cursor in held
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
