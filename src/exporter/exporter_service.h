#pragma once
// The exporter's work on the loop thread, the only thread that touches the
// session: overview scans when scrapes ask for them, and, when asked to,
// accounting rounds that log in to one router at a time (a short log-in,
// the read, the log-out) between scans. A scan that is asked for waits for
// the router being read, never for a whole round.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exporter/metrics.h"
#include "exporter/scrape_coordinator.h"
#include "exporter/wake_signal.h"
#include "session/credentials_file.h"
#include "session/router_session.h"
#include "transport/posix_socket.h"

namespace kaldex::exporter {

struct ServiceOptions {
    bool accounting = false;
    std::vector<RouterCredential> credentials;  // the routers of an accounting round, in this order
    std::chrono::milliseconds accountingInterval{std::chrono::minutes(10)};
    // A scan (or one router's accounting) that has not ended by then has failed.
    std::chrono::milliseconds scanLimit{std::chrono::seconds(20)};
    std::chrono::milliseconds accountingLimit{std::chrono::minutes(2)};
};

class ExporterService {
public:
    using Clock = std::chrono::steady_clock;
    // German messages for the user (standard error).
    using Report = std::function<void(const std::string&)>;

    // The session must have been started (its port is open).
    ExporterService(RouterSession& session, PollLoop& loop, WakeSignal& wake, ScrapeCoordinator& coordinator,
                    ServiceOptions options, Report report);
    ~ExporterService();
    ExporterService(const ExporterService&) = delete;
    ExporterService& operator=(const ExporterService&) = delete;

    // Scans at once, then as scrapes ask; runs until `stop` holds (checked
    // whenever the loop wakes). Ends with no router logged in.
    void Run(const std::function<bool()>& stop);

private:
    enum class Phase { kIdle, kScanning, kOverview, kLoggingIn, kReading };

    void OnEvent(const SessionEvent& event);
    // One step of the work; true when it moved on and another may follow.
    bool Step(Clock::time_point now);
    void StartScan(Clock::time_point now);
    void FinishScan(Clock::time_point now, bool ok);
    bool AccountingDue(Clock::time_point now);
    void StartAccounting(Clock::time_point now);
    void FinishAccounting(AccountingObservation::Outcome outcome, const std::string& why = {});

    RouterSession& session_;
    PollLoop& loop_;
    WakeSignal& wake_;
    ScrapeCoordinator& coordinator_;
    const ServiceOptions options_;
    Report report_;
    Subscription subscription_;
    MetricState metrics_;

    Phase phase_ = Phase::kIdle;
    Clock::time_point deadline_{};
    bool work_ = false;  // something happened that the next step may act on

    // The overview scan under way.
    Clock::time_point scanStart_{};
    bool scanFinished_ = false;
    bool overviewFinished_ = false;
    std::map<std::size_t, OverviewRecord> answers_;  // by router list position

    // The accounting round under way.
    std::deque<RouterCredential> round_;
    Clock::time_point nextRound_{};
    std::string hardware_;  // the router being read
    std::string password_;
    std::optional<bool> loginOpen_;
    std::optional<Notice> notice_;
    std::shared_ptr<const TargetList> read_;
};

}  // namespace kaldex::exporter
