// kaldex-exporter: every VELMOND router of the LAN as Prometheus metrics.
// A scrape runs one overview scan through the session (no log-in), shared
// by the scrapes that come meanwhile or within --min-interval; accounting
// counters, when asked for, come from short log-ins one router at a time.
//
// Threads: the loop thread owns the session and the socket; the HTTP
// server's threads only wait for snapshots (ScrapeCoordinator).

#include <signal.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <prometheus/collectable.h>
#include <prometheus/exposer.h>
#include <CLI/CLI.hpp>

#include "config/definitions_file.h"
#include "config/record_list.h"
#include "exporter/exporter_service.h"
#include "exporter/options.h"
#include "kaldex/version.h"
#include "session/profile_file.h"

namespace {

using namespace kaldex;
using namespace kaldex::exporter;

// Exit statuses, as kaldexctl's where they mean the same.
enum ExitStatus : int { kExitOk = 0, kExitUsage = 2, kExitPort = 4, kExitFile = 5 };

// Printed below the option list in --help.
constexpr const char* kFooter = R"(Exit status:
  0  stopped by SIGINT or SIGTERM
  2  usage error
  4  UDP port 1532 taken (KALDEX or kaldexctl on this workstation), or the
     --listen address cannot be used
  5  unreadable, malformed or too open credentials file, bad kaldex.pro

DURATION is 500ms, 30s, 5m, 1h, 1h30m, or a number of seconds.)";

// Set only by the signal handler and read by the stop predicate given to Run.
volatile std::sig_atomic_t g_stop = 0;
// Non-null only while the service runs, so the handler can wake the loop without waiting for its
// one-second timeout.
const WakeSignal* g_wake = nullptr;

extern "C" void OnStop(int) {
    g_stop = 1;
    // Without the wake, the loop would see the stop only at its next one-second timeout.
    if (g_wake != nullptr) g_wake->Wake();
}

// Every message goes to standard error with the program's prefix; this function is also the
// service's Report.
void Error(const std::string& text) { std::cerr << "kaldex-exporter: " << text << std::endl; }

// What the HTTP server's threads call for /metrics.
class SnapshotCollectable final : public prometheus::Collectable {
public:
    explicit SnapshotCollectable(ScrapeCoordinator& coordinator) : coordinator_(coordinator) {}
    // Runs on an HTTP server thread and blocks in Await until a snapshot is available. A null
    // snapshot gives a scrape with no families.
    std::vector<prometheus::MetricFamily> Collect() const override {
        const std::shared_ptr<const Snapshot> snapshot = coordinator_.Await();
        return snapshot ? *snapshot : Snapshot{};
    }

private:
    ScrapeCoordinator& coordinator_;
};

// Reports a bad duration itself and returns nullopt, so the caller only has to return.
std::optional<std::chrono::milliseconds> Duration(const std::string& text) {
    const std::optional<std::chrono::milliseconds> value = ParseDuration(text);
    if (!value) Error(FormatMessage(MessageId::ExporterDurationInvalid, {text}));
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kaldex-exporter - the VELMOND routers of a LAN as Prometheus metrics"};
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("kaldex-exporter ") + kaldex::kVersion, "print the version and exit");
    std::string listen = "127.0.0.1:" + std::to_string(kDefaultPort);
    std::string profilePath;
    std::string ip;
    std::string netmask;
    std::string bind;
    std::string minInterval = "10s";
    std::string scrapeTimeout = "9s";
    bool accounting = false;
    std::string credentialsPath;
    std::string accountingInterval = "10m";
    app.add_option("--listen", listen, "ADDRESS:PORT of /metrics (default 127.0.0.1:9532)");
    app.add_option("--profile", profilePath, "profile file (default $KALDEX_PROFILE or ~/.config/kaldex.ini)");
    app.add_option("--ip", ip, "local address (profile: IpAddress)");
    app.add_option("--netmask", netmask, "netmask (profile: NetMask)");
    app.add_option("--bind", bind, "bind UDP port 1532 to this address only (default: all addresses)");
    app.add_option("--min-interval", minInterval, "serve the last scan to scrapes within DURATION of it (10s)");
    app.add_option("--scrape-timeout", scrapeTimeout,
                   "how long a scrape waits for its scan before it gets the last one (9s)");
    app.add_flag("--accounting", accounting, "read the accounting counters of the routers in --credentials");
    app.add_option("--credentials", credentialsPath, "FILE: per line a router and its password (mode 600)");
    app.add_option("--accounting-interval", accountingInterval, "DURATION between accounting rounds (10m)");
    try {
        // --help and --version also end here, with exit code 0, so they map to status 0; every
        // other parse error maps to 2.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? kExitOk : kExitUsage;
    }

    // All three are parsed before the check, so each bad duration is reported, not only the first.
    const auto minimum = Duration(minInterval);
    const auto wait = Duration(scrapeTimeout);
    const auto interval = Duration(accountingInterval);
    if (!minimum || !wait || !interval) return kExitUsage;
    const std::optional<std::string> listening = ParseListen(listen);
    if (!listening) {
        Error(FormatMessage(MessageId::ExporterListenInvalid, {listen}));
        return kExitUsage;
    }
    Ipv4Value bindAddress = 0;
    // Any result of ParseDotted other than 1 is refused. An empty --bind leaves 0, which binds all
    // addresses.
    if (!bind.empty() && ParseDotted(bind, &bindAddress) != 1) {
        Error(FormatMessage(MessageId::InvalidAddress));
        return kExitUsage;
    }

    ServiceOptions options;
    options.accounting = accounting;
    options.accountingInterval = *interval;
    // The credentials file is read only when --accounting is given; without it, --credentials is
    // ignored.
    if (accounting) {
        if (credentialsPath.empty()) {
            Error(FormatMessage(MessageId::ExporterCredentialsNeeded));
            return kExitUsage;
        }
        CredentialsResult credentials = ReadCredentialsFile(credentialsPath);
        if (credentials.status != CredentialsStatus::kRead) {
            Error(credentials.message);
            return kExitFile;
        }
        options.credentials = std::move(credentials.routers);
    }

    InitialiseRecordLists();
    // As kaldexctl: the profile is read, never written.
    ProfileFile profile(profilePath.empty() ? DefaultProfilePath() : profilePath, ProfileFile::Mode::ReadOnly);
    // The command-line values go into the profile object before LoadSettings, so they override the
    // file's IpAddress and NetMask.
    if (!ip.empty()) profile.Write(kProfileIpAddress, ip);
    if (!netmask.empty()) profile.Write(kProfileNetMask, netmask);
    const AppSettings settings = LoadSettings(profile);
    // Labels carry addresses, never names that may change under them.
    SetNameResolution(false);
    // The protocol definitions come from the firmware directory named in the settings; a failure
    // to load them exits with status 5.
    const DefinitionsLoadResult definitions =
        LoadProtocolDefinitions(FirmwareFilePath(settings.firmwareDirectory, kProtocolDefinitionsFileName));
    if (definitions.status != DefinitionsStatus::kLoaded) {
        Error(DefinitionsErrorMessage(definitions));
        return kExitFile;
    }

    // Bound to one address, the port must still be free for all: a window
    // on this workstation would otherwise lose its routers' answers to us.
    if (bindAddress != 0) {
        // The probe opens the port on all addresses and exists only inside this block.
        PosixUdpSocket probe;
        if (probe.Open(ProtocolPort) != 0) {
            Error(FormatMessage(
                probe.LastError() == EADDRINUSE ? MessageId::ExporterPortTaken : MessageId::PortUnavailable,
                {static_cast<long long>(probe.LastError())}));
            return kExitPort;
        }
    }
    // With bindAddress 0, the socket binds all addresses.
    PosixUdpSocket socket(bindAddress);
    PollLoop loop;
    RouterSession session(socket, loop, settings);
    // Never the working directory (under systemd it is not ours).
    session.SetUndefinedProtocolFiles(ToolUndefinedProtocolFiles(settings, false));
    if (!session.Start()) {
        const int error = session.SocketError();
        // EADDRINUSE gets its own message; any other error is shown with its number.
        Error(error == EADDRINUSE ? FormatMessage(MessageId::ExporterPortTaken)
                                  : FormatMessage(MessageId::PortUnavailable, {static_cast<long long>(error)}));
        return kExitPort;
    }

    WakeSignal wake;
    // A scrape that needs a fresh scan raises the wake signal so the loop thread takes the
    // request.
    ScrapeCoordinator coordinator(*minimum, *wait, [&wake] { wake.Wake(); });
    auto collectable = std::make_shared<SnapshotCollectable>(coordinator);
    std::unique_ptr<prometheus::Exposer> exposer;
    try {
        // Two server threads. A --listen address that cannot be used throws, which ends the
        // program with status 4.
        exposer = std::make_unique<prometheus::Exposer>(*listening, 2);
    } catch (const std::exception& e) {
        Error(FormatMessage(MessageId::ExporterListenFailed, {*listening, std::string(e.what())}));
        return kExitPort;
    }
    exposer->RegisterCollectable(collectable);
    std::string where = *listening;
    if (const std::vector<int> ports = exposer->GetListeningPorts(); !ports.empty())
        where = where.substr(0, where.rfind(':') + 1) + std::to_string(ports.front());

    // Set before the handlers are installed, so the first signal can already wake the loop.
    g_wake = &wake;
    // Zero-initialised, so sa_flags is 0.
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    Error(FormatMessage(MessageId::ExporterReady, {where}));

    ExporterService service(session, loop, wake, coordinator, std::move(options), Error);
    // Returns once a signal has set g_stop and the loop has noticed it.
    service.Run([] { return g_stop != 0; });
    // No scrape waits any longer; the server's threads end before the loop's objects go.
    exposer.reset();
    // From here a late signal only sets the flag.
    g_wake = nullptr;
    return kExitOk;
}
