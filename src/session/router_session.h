#pragma once
// One workstation's session with the routers on its LAN: the scan that
// lists them, opening one (password and configuration read included) and
// closing it again. It owns the protocol stack, the router list and the
// login state, runs on any EventLoop, and reports what happens as events to
// every subscribed observer.
//
// Events are delivered at once, from inside datagram and tick handling. An
// observer that opens a modal window or changes a window's state must queue
// the work (the GUI's adapter does); one that only records may act at once.
// Events of one operation come in order: a failed log-in reports its
// LoginResult before the Notice that explains it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/messages.h"
#include "protocol/protocol.h"
#include "session/app_settings.h"
#include "session/login_state.h"
#include "session/observers.h"
#include "session/router_list.h"
#include "session/settings_apply.h"
#include "transport/transaction_engine.h"
#include "transport/udp_endpoint.h"

namespace kaldex {

// How a notice is to be shown.
enum class NoticeLevel { Stop, Exclamation, Information };

// A message for the user, by its identifier in the message table.
struct Notice {
    MessageId id = MessageId::NetworkError;
    std::vector<FormatArg> args;
    NoticeLevel level = NoticeLevel::Exclamation;
    // The protocol's error code or the router's refusal reason; 0 for none.
    int code = 0;
    // The errno of a failed file operation; 0 for none.
    int systemError = 0;

    std::string Text() const;
};

// What the user is told when an operation fails with a protocol or
// transport code, and when a router refuses a log-in.
Notice ErrorNotice(int code);
Notice RefusalNotice(RefusalReason reason, const std::string& holder);

enum class SessionEventKind {
    ScanStarted,       // the router list has been emptied; answers follow
    RouterFound,       // `position`, `router`: a scan answer became an entry
    RouterAdded,       // `position`, `router`: an entry added by hand
    ScanFinished,      // the end of a scan; `dropped`: answers may be missing
    LoginResult,       // `open`: a router is open now; otherwise none is
    BusyChanged,       // `busy`: the configuration read runs
    Notice,            // `notice`: something for the user to read
    FirmwareProgress,  // `percent`: how far the firmware download has come
    FirmwareRetry,     // `retry`: the download looks for the loader and starts its transfer again
    RouterReplaced,    // `position`, `router`: the entry of a router that restarted with new firmware
    // `stored`: the router holds the configuration written, `written` the
    // WriteEntry requests it took; otherwise the write failed and the log-in
    // has ended (its LoginResult and Notice came first).
    ConfigurationWritten,
    // Monitoring.
    LineStatus,        // `lineStatus`: the open router reported its B channels
    RequestDone,       // `request`: the router acknowledged a monitoring request
    AccountingRead,    // `accounting`: the targets of the read that ended, with their counters
    OverviewAnswer,    // `position`, `router`, `overview`: that router's first answer to the overview query
    OverviewFinished,  // the overview query has ended; `dropped` as for ScanFinished
    // `name`: a name has come for an address shown dotted so far. `renamed`
    // holds the router entries that show it now, by position. The login
    // state's lists show it already wherever they held the dotted text;
    // a window holding a copy of them does the same (ShowResolvedName).
    NamesResolved,
};

// The monitoring requests that end with a RequestDone event (a read of the
// counters ends with AccountingRead instead).
enum class MonitorRequestKind { StatusOn, StatusOff, Connect, Disconnect };

struct SessionEvent {
    SessionEventKind kind = SessionEventKind::Notice;
    std::size_t position = 0;  // 1-based in the router list
    bool open = false;
    bool busy = false;
    int percent = 0;
    kaldex::FirmwareRetry retry;
    bool stored = false;
    int written = 0;
    MonitorRequestKind request = MonitorRequestKind::StatusOn;
    kaldex::Notice notice;
    kaldex::LineStatus lineStatus;
    // RouterFound, RouterAdded, RouterReplaced, OverviewAnswer: the entry at
    // `position` as it is after the change, so that nobody reads it back.
    std::optional<RouterEntry> router;
    // Shared: observers that queue the event keep the targets with it.
    std::shared_ptr<const TargetList> accounting;
    OverviewRecord overview;
    // ScanFinished, OverviewFinished: datagrams the socket had to drop while
    // the scan or query ran (its receive buffer was full); 0 when none.
    std::uint64_t dropped = 0;
    ResolvedName name;
    std::vector<std::pair<std::size_t, RouterEntry>> renamed;
};

// Where a configuration read that meets targets without a protocol
// definition writes the addendum ("kaldex.add") and the targets the writer
// can name ("save.cfg"); an empty path writes no file. The window's places
// are the default: the firmware directory and the working directory.
struct UndefinedProtocolFiles {
    std::string addendum;
    std::string saved;
    // Each file written is named in an Information notice after the
    // UndefinedProtocols one, and a missing directory is made.
    bool announce = false;
};

// kaldexctl's places, never the working directory unasked: kaldex.add in the
// firmware directory when the user named one (in the profile or on the
// command line), else in the data directory with save.cfg; announced.
UndefinedProtocolFiles ToolUndefinedProtocolFiles(const AppSettings& settings, bool firmwareDirectoryNamed);

// The maximum length of a log-in password.
inline constexpr std::size_t kLoginPasswordLength = 10;

class RouterSession {
public:
    using Observer = Observers<SessionEvent>::Observer;
    // Answers a password request: the password, or nothing to give up. May
    // be called at once or later, and more than once (only the first
    // answer of a request counts).
    using PasswordReply = std::function<void(std::optional<std::string> password)>;
    // Asked when the router wants a password.
    using PasswordSupplier = std::function<void(PasswordReply reply)>;

    // The program's start-up must have run InitialiseRecordLists().
    RouterSession(DatagramSocket& socket, EventLoop& loop, const AppSettings& settings);
    ~RouterSession();
    RouterSession(const RouterSession&) = delete;
    RouterSession& operator=(const RouterSession&) = delete;

    [[nodiscard]] Subscription Subscribe(Observer observer) { return observers_.Subscribe(std::move(observer)); }
    // Without a supplier a password request ends the log-in like a refusal.
    void SetPasswordSupplier(PasswordSupplier supplier) { supplier_ = std::move(supplier); }

    // Starts the protocol without a scan (a router known by its address
    // needs none); false when the endpoint did not open, with the port
    // message as a Notice. Starting again does nothing.
    bool Start();
    // Starts the protocol and the first scan; false when the endpoint did
    // not open (a Notice with the port message says so, and the scan stays
    // marked as running).
    bool StartScan();
    // Another scan; false when none can start (no protocol, or a router is
    // open or being opened: the scan would never end).
    bool Rescan();
    bool Scanning() const { return scanning_; }
    // Asks the router at this address alone, as a scan would, and ends as
    // soon as it answers (else when a scan would end). Its answer joins the
    // list like a scan's, with a RouterFound event, and the list keeps what
    // it had. False when none can start (no protocol, or it is not idle).
    bool LookUpRouter(Ipv4Value address);
    bool LookingUp() const { return lookingUp_; }
    bool Started() const { return started_; }

    // Puts a router into the list by its address, with dashes for its
    // hardware address. Returns its position, or 0 when the address is 0 or
    // the router is listed already.
    std::size_t AddRouter(Ipv4Value address);

    // Copies the router at the 1-based position into the login state.
    void SelectRouter(std::size_t position);
    // Opens the router at the 1-based position; the LoginResult event
    // tells how it ended.
    void LogIn(std::size_t position);
    // Closes the open router and drops the login state.
    void LogOut();

    // Writes an edited copy of the login state's configuration (its working
    // lists against its snapshots, as the protocol's write walk sends only
    // the differences). The session owns the copy while the write runs, so
    // the editor may go at any time. When the router has stored it, the copy
    // with its snapshots committed becomes the login state's configuration
    // (the settings stay the login state's), and ConfigurationWritten says
    // so. A failure ends the log-in: LoginResult and Notice as for any
    // error, then ConfigurationWritten without `stored`; the login state
    // keeps what it had. False, with nothing sent and no event to follow,
    // unless a router is logged in with its configuration read and no write
    // runs. A log-out or shutdown ends a running write without an event.
    bool WriteConfiguration(RouterConfiguration edited);
    bool WritingConfiguration() const { return write_ != nullptr; }

    // The open router's new settings (after the settings dialog): sends only
    // what changed against the login state's settings. A change of firmware,
    // D-channel protocol or line type (and any change of a router opened
    // without a log-in) reloads the firmware with the settings and the
    // configuration; FirmwareProgress events follow, and at the end the
    // router's entry gets its new identity (RouterReplaced) and the window
    // returns to the logged-out state (LoginResult). Before a download the
    // configuration is saved to the backup directory; a failed download
    // names that file. Password and settings writes end with a Notice.
    ApplyOutcome ApplyRouterSettings(const RouterSettings& next);
    // Firmware into a listed router that answers from its loader (its entry
    // is inLoader), without a log-in: the transfer starts at LoaderStart with
    // `next`'s settings and, given a configuration (a backup read with
    // ReadConfigurationBackup), its targets, routes and filters in the image.
    // `backupFile` is what a failure names. Events as for ApplyRouterSettings'
    // download; Refused (with a Notice) when nothing was sent.
    ApplyOutcome LoadIntoLoader(std::size_t position, const RouterSettings& next,
                                const RouterConfiguration* lists = nullptr, const std::string& backupFile = {});
    // The newest backup of the listed router's hardware address in the backup
    // directory; empty for none.
    std::string NewestBackup(std::size_t position) const;
    // What "Paßwort setzen" chose for the settings dialog; held for the run.
    PendingAccess& Access() { return access_; }
    bool Downloading() const { return downloading_; }
    // Where configurations are saved before a firmware download.
    void SetBackupDirectory(std::string directory) { backupDirectory_ = std::move(directory); }
    const std::string& BackupDirectory() const { return backupDirectory_; }
    void SetUndefinedProtocolFiles(UndefinedProtocolFiles files) { undefinedFiles_ = std::move(files); }
    const UndefinedProtocolFiles& UndefinedFiles() const { return undefinedFiles_; }
    // The backup of the running or last firmware download; empty for none.
    const std::string& BackupFile() const { return backupFile_; }
    // An operation runs that would leave the router half-written or in its
    // loader if abandoned: a configuration write walk, a password or
    // settings write, or a firmware download. It ends by itself, stored or
    // failed (a failed download hands the router back from its loader);
    // whoever ends the program waits for that.
    bool RouterAtRisk() const { return write_ != nullptr || writingSettings_ || downloading_; }
    // Program end: frees a router in any stage of opening.
    void Shutdown();

    // Monitoring the open router. Its requests go out one at a time: each
    // waits until no request of the tool awaits its acknowledgement or its
    // reply, since a second one would end the log-in. Nothing is sent
    // without a log-in.
    //
    // Each of these requests, once the router has acknowledged it, is
    // reported as RequestDone.
    //
    // Line status reports, as LineStatus events, until StopStatus. A
    // StopStatus that finds its StartStatus still waiting withdraws both.
    void StartStatus();
    void StopStatus();
    // Dials the target at the 0-based position of the working list.
    void ConnectTarget(std::size_t index);
    // Hangs up channel 0 or 1.
    void DisconnectChannel(int channel);
    // Reads the counters of every working target (and has the router reset
    // them). An AccountingRead event with the targets read ends each read;
    // by then the working targets hold the counters too, unless they were
    // edited meanwhile, in which case the edits stay.
    void ReadAccounting(bool reset);
    // Reads asked for and not yet ended.
    std::size_t AccountingReadsPending() const { return accountingPending_; }
    // The targets of the last read that ended, with their counters; empty
    // before the first one and after the log-in ends.
    const TargetList& LastAccounting() const { return *lastAccounting_; }

    // The overview query of every router on the LAN, without a log-in:
    // clears the status fields of every router entry and asks. The first
    // answer of each listed router fills its entry and comes as an
    // OverviewAnswer event with the record as it came, then OverviewFinished.
    // False when the protocol is not idle: nothing is asked then, and no end
    // follows.
    bool StartOverview();
    // Stops the query: no second query goes out, and answers and the end
    // that come later are ignored.
    void EndOverview();

    // A router is being opened or is open through the protocol.
    bool ProtocolBusy() const { return protocol_.State() != ProtocolState::Idle; }
    // A router is open through the protocol (a request of ours may be under way).
    bool LoggedIn() const {
        return protocol_.State() == ProtocolState::LoggedIn || protocol_.State() == ProtocolState::Transfer;
    }
    // The configuration read runs.
    bool Busy() const { return busy_; }

    const AppSettings& Settings() const { return settings_; }
    LoginState& State() { return state_; }
    const LoginState& State() const { return state_; }
    RouterList& Routers() { return routers_; }
    const RouterList& Routers() const { return routers_; }
    int SocketError() const { return socket_.LastError(); }

private:
    void OnProtocolError(int code);
    void StartLogIn(std::size_t position);
    // A log-in or its configuration read whose request went unacknowledged
    // starts over, as a user would, a bounded number of times.
    bool RetryLogIn(int code);
    static constexpr int kLoginRetries = 2;
    void OnScanReply(const RouterDescriptor& descriptor);
    // A scan answer into the list; false when the router is listed already.
    bool ListScanned(const RouterDescriptor& descriptor);
    void OnLoginResult(const LoginResult& result);
    void OnPassword(unsigned attempt, std::uint16_t challengeSequence, std::uint16_t challenge,
                    std::optional<std::string> password);
    void OnConfigurationRead(TargetList targets, RouteList routes, FilterList filters);
    void OnConfigurationWritten(unsigned attempt, int written);
    void EmitWritten(bool stored, int written);
    ApplyOutcome StartFirmwareDownload();
    // The download itself, once the backup (if any) is known.
    ApplyOutcome RunFirmwareDownload(const HardwareAddress& hardware, const TargetList* targets,
                                     const RouteList* routes, const FilterList* filters, bool fromLoader);
    // Password (and exclusive flag) stored; the settings write follows when thenAddress.
    void OnAccessStored(unsigned attempt, bool thenAddress);
    void OnSettingsStored(unsigned attempt);
    void OnFirmwareLoaded(const RouterDescriptor& descriptor);
    void BeginScan();
    void Emit(SessionEvent event) { observers_.Emit(event); }
    void EmitLoginResult(bool open);
    void EmitNotice(Notice notice);
    void SetBusy(bool busy);

    // Monitoring requests, in the order they were asked for.
    enum class MonitorKind { StatusOn, StatusOff, Connect, Disconnect, Accounting };
    struct MonitorRequest {
        MonitorKind kind;
        std::uint16_t argument = 0;  // target index, channel, or 1 to reset the counters
    };
    void Enqueue(MonitorRequest request);
    // Sends waiting requests while nothing of ours is outstanding.
    void RunMonitorRequests();
    bool MonitorBlocked() const;
    void Send(const MonitorRequest& request);
    void OnLineStatus(const LineStatus& status);
    void OnAccountingRead(TargetList* targets);
    void OnOverviewRecord(const OverviewRecord& record);
    void OnNameResolved(const ResolvedName& resolved);
    // The log-in has ended: nothing of its monitoring stays.
    void DropMonitoring();

    const AppSettings settings_;
    DatagramSocket& socket_;
    UdpEndpoint endpoint_;
    TransactionEngine engine_;
    Protocol protocol_;
    Observers<SessionEvent> observers_;
    PasswordSupplier supplier_;
    RouterList routers_;
    LoginState state_;
    unsigned attempt_ = 0;                      // tells a late password answer from the current log-in's
    std::size_t openPosition_ = 0;              // the router list entry of the open router
    bool loggingIn_ = false;                    // from the open request to the end of the configuration read
    int loginRetries_ = 0;                      // of the log-in the user asked for
    bool routerAnswered_ = false;               // in the log-in the user asked for: a loss, not a silent router
    std::optional<std::string> givenPassword_;  // answered in this log-in; a retry answers with it again
    RouterSettings pending_{};
    PendingAccess access_;
    std::string backupDirectory_;
    std::string backupFile_;
    UndefinedProtocolFiles undefinedFiles_;
    bool downloading_ = false;
    bool writingSettings_ = false;  // a password or settings write awaits its result
    // The configuration being written; the protocol points into its lists.
    std::unique_ptr<RouterConfiguration> write_;
    bool busy_ = false;
    bool started_ = false;
    bool scanning_ = false;
    bool lookingUp_ = false;

    std::deque<MonitorRequest> monitorQueue_;
    bool retryArmed_ = false;
    bool statusWanted_ = false;
    std::size_t accountingPending_ = 0;
    // The targets being read (a copy of the working ones, which stay free
    // to change), and those of the last read.
    std::unique_ptr<TargetList> accountingTargets_;
    std::shared_ptr<const TargetList> lastAccounting_;
    bool overviewActive_ = false;
    // The socket's drop count when the running scan and overview query began.
    std::uint64_t droppedBeforeScan_ = 0;
    std::uint64_t droppedBeforeOverview_ = 0;
    unsigned monitorSerial_ = 0;  // tells a late acknowledgement of an ended log-in
    NameWatch names_;
};

}  // namespace kaldex
