#pragma once
// kaldexctl's run: the settings of the profile, one router session on the
// POSIX socket and the poll loop, and the steps every command shares —
// finding a router, logging in with a password from the environment, a file
// or the terminal, reading its configuration, always logging out.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session/router_session.h"
#include "transport/posix_socket.h"

namespace kaldex::cli {

// Exit statuses; stable, documented in --help and the man page.
enum ExitStatus : int {
    kExitOk = 0,
    kExitDifferent = 1,  // diff found differences
    kExitUsage = 2,
    kExitRefused = 3,  // wrong password, held elsewhere, not permitted
    kExitRouter = 4,   // transport and protocol failures, flash and firmware failures
    kExitFile = 5,     // unreadable or malformed files, files that cannot be written
    kExitInterrupted = 130,
};

struct Options {
    std::string profile;      // empty: $KALDEX_PROFILE or the user's kaldex.ini
    std::string ip;           // overrides IpAddress
    std::string netmask;      // overrides NetMask
    std::string firmwareDir;  // overrides FirmwarePath
    std::string passwordFile;
    bool json = false;
    bool quiet = false;
};

// SIGINT and SIGTERM: the command is to stop, and the router is freed.
// Every wait ends early, unless the router is at risk (a write or a firmware
// download under way, RouterSession::RouterAtRisk): that runs to its end
// first, and only a third interrupt abandons it.
bool Interrupted();
void InstallSignalHandlers();
// Interrupts during an operation at risk that abandon it.
inline constexpr int kInterruptsToAbandon = 3;

class Cli {
public:
    explicit Cli(Options options);
    ~Cli();
    Cli(const Cli&) = delete;
    Cli& operator=(const Cli&) = delete;

    // Settings, record lists, protocol definitions, the protocol; the exit
    // status on failure (the message has been written).
    int Start();

    const Options& Opts() const { return options_; }
    RouterSession& Session() { return *session_; }
    const AppSettings& Settings() const { return settings_; }

    // Runs the loop until done holds, the limit passes or the user interrupts
    // (see Interrupted: not while the router is at risk). False unless done
    // held and no interrupt came.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // The loop, for a simulator in the same process to watch its sockets on;
    // `between` then runs between slices of at most `slice` (its timers).
    PollLoop& Loop() { return loop_; }
    void RunBetweenSlices(std::function<void()> between, std::chrono::milliseconds slice) {
        between_ = std::move(between);
        slice_ = slice;
    }

    // A full scan; false when interrupted. Datagrams dropped meanwhile are
    // warned about: routers may be missing.
    bool Scan();
    // Datagrams the socket dropped during the last scan, and during every
    // scan and overview query of this run.
    std::uint64_t LastScanDropped() const { return lastScanDropped_; }
    std::uint64_t DroppedInScans() const { return droppedInScans_; }
    // The receive buffer the kernel granted the socket (0 before Start).
    int ReceiveBufferBytes() const { return socket_ ? socket_->ReceiveBufferBytes() : 0; }
    // Warns on standard error (whatever --quiet says) that a scan or query
    // lost answers, and counts them for DroppedInScans.
    void WarnDropped(std::uint64_t dropped);
    // The router list position of an address, host name or hardware address
    // (the last needs a scan); 0 with a message when there is none.
    std::size_t FindRouter(const std::string& text);
    // Logs in to the router at the position and reads its configuration;
    // kExitOk, or the exit status with the message written.
    int LogIn(std::size_t position);
    // Frees the router; safe to call at any time.
    void LogOut();

    // German messages of the tool on standard error.
    void Error(const std::string& text) const;
    void Error(MessageId id, std::initializer_list<FormatArg> args = {}) const;
    // Progress and notes on standard error, unless --quiet.
    void Note(const std::string& text) const;

    // The exit status a failed log-in or operation deserves, by its notice.
    int StatusOfLastFailure() const { return lastFailure_; }
    // As RunUntil, without a time limit: for what ends by itself.
    bool RunUntilDone(const std::function<bool()>& done);
    // A firmware download that leaves the router in its loader says how to
    // finish it with this command line's own words.
    void SetLoaderHint(std::string hardware, std::string version) {
        loaderHint_ = {std::move(hardware), std::move(version)};
    }

private:
    void OnEvent(const SessionEvent& event);
    // Tells the user about interrupts that came while the router is at
    // risk; true when the wait is to end for an interrupt.
    bool Stopping();
    std::optional<std::string> Password();
    // The options' values that are checked before anything else.
    int CheckOptions();

    Options options_;
    AppSettings settings_;
    std::unique_ptr<PosixUdpSocket> socket_;
    PollLoop loop_;
    std::unique_ptr<RouterSession> session_;
    Subscription subscription_;
    std::optional<bool> loginOpen_;
    std::uint64_t lastScanDropped_ = 0;
    std::uint64_t droppedInScans_ = 0;
    int lastFailure_ = kExitOk;
    std::optional<std::string> password_;                            // asked once per run
    std::optional<std::pair<std::string, std::string>> loaderHint_;  // hardware address, version
    std::function<void()> between_;
    std::chrono::milliseconds slice_{0};
    int interruptsSeen_ = 0;
    bool abandoned_ = false;  // the user insisted: the router is left as it is
};

// The first line of a password file, without its line end. The file must be
// a regular file: a FIFO, a device or a directory is refused at once, never
// waited on. kExitOk, or kExitFile with the message written.
int ReadPasswordFile(const Cli& cli, const std::string& path, std::string& password);

// Logs in to a router for one command and always out again, whatever happens
// between.
class RouterLogin {
public:
    RouterLogin(Cli& cli, const std::string& router);
    ~RouterLogin() { cli_.LogOut(); }
    RouterLogin(const RouterLogin&) = delete;
    RouterLogin& operator=(const RouterLogin&) = delete;

    // kExitOk once logged in with the configuration read.
    int Status() const { return status_; }
    // What the router holds; an edit takes a copy.
    const RouterConfiguration& Configuration() const { return cli_.Session().State().configuration; }

private:
    Cli& cli_;
    int status_ = kExitOk;
};

}  // namespace kaldex::cli
