/*
 * Drives overview scans and accounting turns as a state machine on the loop thread. OnEvent only
 * records session results and sets work_. Run calls Step until nothing moves, then waits for an
 * event, the wake signal or one second. A scan goes idle, scanning, overview, idle; an accounting
 * turn goes idle, logging in, reading, idle. Each phase has a deadline. Every finish feeds
 * MetricState and publishes a fresh snapshot to the coordinator. In idle, a requested scan is
 * started before a due accounting turn, so a scan waits for at most one router.
 */
#include "exporter/exporter_service.h"

#include <algorithm>
#include <utility>

#include "config/text.h"

namespace kaldex::exporter {

ExporterService::ExporterService(RouterSession& session, PollLoop& loop, WakeSignal& wake,
                                 ScrapeCoordinator& coordinator, ServiceOptions options, Report report)
    : session_(session),
      loop_(loop),
      wake_(wake),
      coordinator_(coordinator),
      options_(std::move(options)),
      report_(std::move(report)),
      metrics_(options_.accounting) {
    // All session events come through here.
    subscription_ = session_.Subscribe([this](const SessionEvent& event) { OnEvent(event); });
    // Log-in password requests are answered with password_, which holds a credential only during
    // one router's turn and is cleared when the turn ends.
    session_.SetPasswordSupplier([this](RouterSession::PasswordReply reply) { reply(password_); });
}

// The supplier captures this, so it is removed before the service is destroyed.
ExporterService::~ExporterService() { session_.SetPasswordSupplier(nullptr); }

void ExporterService::OnEvent(const SessionEvent& event) {
    // Only noted here: the steps act once the protocol's handler has returned.
    switch (event.kind) {
    case SessionEventKind::ScanFinished: scanFinished_ = true; break;
    // Keyed by router list position; a second answer for the same position replaces the first.
    case SessionEventKind::OverviewAnswer: answers_[event.position] = event.overview; break;
    case SessionEventKind::OverviewFinished: overviewFinished_ = true; break;
    case SessionEventKind::LoginResult: loginOpen_ = event.open; break;
    case SessionEventKind::Notice:
        // Information notices are dropped, so they cannot replace the notice that explains a
        // refusal.
        if (event.notice.level != NoticeLevel::Information) notice_ = event.notice;
        break;
    case SessionEventKind::AccountingRead: read_ = event.accounting; break;
    // Other events return before work_ is set, so they never wake the stepping.
    default: return;
    }
    work_ = true;
}

void ExporterService::Run(const std::function<bool()>& stop) {
    // The coordinator (a scrape asking for a scan) and the stop handler raise the wake signal. It
    // is cleared, and work_ marks that Step should run again.
    loop_.WatchReadable(wake_, [this] {
        wake_.Clear();
        work_ = true;
    });
    // Starts with an empty publication; only a finished scan publishes with true.
    coordinator_.Publish(metrics_.Publish(), false);
    coordinator_.Request();
    // Makes the first accounting round due at once, though the request just made puts the first
    // scan ahead of it.
    nextRound_ = Clock::now();
    while (!stop()) {
        // Cleared before stepping, so an event that arrives during the steps causes another pass
        // instead of a wait.
        work_ = false;
        while (Step(Clock::now())) {
        }
        if (work_) continue;
        // Deadlines are looked at at least once a second.
        loop_.RunUntil([&] { return work_ || stop(); }, std::chrono::seconds(1));
    }
    // Whatever runs ends here; a router being read is logged out.
    session_.EndOverview();
    session_.Shutdown();
    coordinator_.Shutdown();
}

bool ExporterService::Step(Clock::time_point now) {
    switch (phase_) {
    case Phase::kIdle:
        // A pending scan request is checked first, between any two routers of a round.
        if (coordinator_.TakeRequest()) {
            StartScan(now);
            return true;
        }
        if (AccountingDue(now)) {
            StartAccounting(now);
            return true;
        }
        return false;
    case Phase::kScanning:
        if (scanFinished_) {
            // If the overview query cannot start, the scan counts as failed.
            if (!session_.StartOverview()) {
                FinishScan(now, false);
                return true;
            }
            phase_ = Phase::kOverview;
            return true;
        }
        if (now >= deadline_) {
            FinishScan(now, false);
            return true;
        }
        return false;
    case Phase::kOverview:
        if (overviewFinished_ || now >= deadline_) {
            // The result is ok only if the overview finished, even when the deadline has also
            // passed.
            FinishScan(now, overviewFinished_);
            return true;
        }
        return false;
    case Phase::kLoggingIn:
        // The log-in must be open and the session's lists read before the counters can be asked
        // for.
        if (loginOpen_ && *loginOpen_ && session_.State().hasLists) {
            // The counters stay as they are: never reset by the exporter.
            read_.reset();
            session_.ReadAccounting(false);
            phase_ = Phase::kReading;
            return true;
        }
        if (loginOpen_ && !*loginOpen_) {
            // Held by another workstation, or reserved for one: next round.
            if (notice_ && (notice_->id == MessageId::HeldElsewhere || notice_->id == MessageId::NotAllowedHere))
                FinishAccounting(AccountingObservation::Outcome::kDeferred);
            else
                FinishAccounting(AccountingObservation::Outcome::kFailed,
                                 notice_ ? notice_->Text() : FormatMessage(MessageId::ExporterAccountingNoAnswer));
            return true;
        }
        if (loginOpen_ || now >= deadline_) {
            // Open without the log-in exchange (no address), or no end at all.
            FinishAccounting(AccountingObservation::Outcome::kFailed,
                             FormatMessage(MessageId::ExporterAccountingNoAnswer));
            return true;
        }
        return false;
    case Phase::kReading:
        if (read_) {
            FinishAccounting(AccountingObservation::Outcome::kRead);
            return true;
        }
        // A log-in that closes during the read, or the deadline, ends the turn as failed.
        if ((loginOpen_ && !*loginOpen_) || now >= deadline_) {
            FinishAccounting(
                AccountingObservation::Outcome::kFailed,
                notice_ && !*loginOpen_ ? notice_->Text() : FormatMessage(MessageId::ExporterAccountingNoAnswer));
            return true;
        }
        return false;
    }
    return false;
}

void ExporterService::StartScan(Clock::time_point now) {
    scanStart_ = now;
    scanFinished_ = false;
    overviewFinished_ = false;
    answers_.clear();
    // If the rescan cannot start, a failed observation is recorded at once, with about zero
    // seconds.
    if (!session_.Rescan()) {
        FinishScan(now, false);
        return;
    }
    phase_ = Phase::kScanning;
    deadline_ = now + options_.scanLimit;
}

void ExporterService::FinishScan(Clock::time_point now, bool ok) {
    session_.EndOverview();
    phase_ = Phase::kIdle;
    OverviewObservation overview;
    overview.failed = !ok;
    // Seconds from StartScan to now, as a double; for example, a 1500 ms scan gives 1.5.
    overview.seconds = std::chrono::duration<double>(now - scanStart_).count();
    if (ok) {
        const RouterList& routers = session_.Routers();
        // List positions run from 1 to Count().
        for (std::size_t p = 1; p <= routers.Count(); ++p) {
            const RouterEntry& entry = *routers.At(p);
            if (entry.hardwareText == kManualHardwareText) continue;
            RouterObservation router;
            router.hardware = entry.hardwareText;
            // Name resolution is off: the address text is dotted.
            router.address = entry.addressText;
            // A holder of 0 leaves the label empty, which MetricState exports as held 0.
            if (entry.holder != 0) router.holder = FormatDotted(entry.holder);
            const auto answer = answers_.find(p);
            // An answer counts only when the entry has an address text; otherwise the router is
            // reported as not answered.
            if (answer != answers_.end() && !entry.addressText.empty()) {
                const OverviewRecord& record = answer->second;
                router.answered = true;
                for (std::size_t c = 0; c < router.channel.size(); ++c) {
                    const OverviewChannel& channel = record.channel[c];
                    router.channel[c].state = channel.state;
                    // A free channel has no partner, whatever the record still holds.
                    if (channel.state >= 1 && channel.state <= 5)
                        router.channel[c].partner =
                            channel.partner != 0 ? FormatDotted(channel.partner) : channel.phoneNumber;
                }
                router.firmware = record.firmware;
                router.dChannel = record.dChannel;
                router.lineType = record.lineType;
            }
            overview.routers.push_back(std::move(router));
        }
    } else {
        // A failed scan carries no routers; MetricState counts it as an error and keeps the
        // previous routers.
        report_(FormatMessage(MessageId::ExporterOverviewFailed));
    }
    metrics_.AddOverview(overview);
    coordinator_.Publish(metrics_.Publish(), true);
}

bool ExporterService::AccountingDue(Clock::time_point now) {
    if (!options_.accounting) return false;
    // A new round starts only after the last one is used up. Because nextRound_ is set from the
    // round's start, the interval runs start to start. With 10 minutes, a round begun at t=0
    // allows the next at t=10 min, or as soon as it is used up if it lasts longer.
    if (round_.empty() && now >= nextRound_) {
        // The credentials are copied in file order; each turn takes the front one.
        round_.assign(options_.credentials.begin(), options_.credentials.end());
        nextRound_ = now + options_.accountingInterval;
    }
    return !round_.empty();
}

void ExporterService::StartAccounting(Clock::time_point now) {
    // Copied before pop_front removes it.
    const RouterCredential credential = round_.front();
    round_.pop_front();
    const RouterList& routers = session_.Routers();
    std::size_t position = 0;
    // The first matching entry wins. Entries in the loader and manual entries are never chosen.
    for (std::size_t p = 1; p <= routers.Count() && position == 0; ++p) {
        const RouterEntry& entry = *routers.At(p);
        if (entry.inLoader || entry.hardwareText == kManualHardwareText) continue;
        if (credential.byHardware ? entry.hardwareText == credential.router : entry.addressText == credential.router)
            position = p;
    }
    // An unknown router is reported and skipped without an observation. The phase stays idle, so
    // the next Step takes the next credential.
    if (position == 0) {
        report_(FormatMessage(MessageId::ExporterAccountingNotFound, {credential.router}));
        return;
    }
    const RouterEntry& entry = *routers.At(position);
    // Set before the deferral test, so even a deferred observation names the router.
    hardware_ = entry.hardwareText;
    // Reserved for another workstation: not even a log-in is tried.
    if (entry.holder != 0 && entry.holder != session_.Settings().localAddress) {
        FinishAccounting(AccountingObservation::Outcome::kDeferred);
        return;
    }
    password_ = credential.password;
    // Cleared for each router, so the previous router's log-in result, notice or read cannot end
    // this turn.
    loginOpen_.reset();
    notice_.reset();
    read_.reset();
    phase_ = Phase::kLoggingIn;
    deadline_ = now + options_.accountingLimit;
    session_.SelectRouter(position);
    // The router is selected first, and then the log-in goes to that same position.
    session_.LogIn(position);
}

void ExporterService::FinishAccounting(AccountingObservation::Outcome outcome, const std::string& why) {
    AccountingObservation observation;
    observation.hardware = hardware_;
    observation.outcome = outcome;
    if (outcome == AccountingObservation::Outcome::kRead) {
        // For each target, the host name and the first kCounterCount counters are copied.
        for (const ConnectionTarget* target : *read_) {
            TargetCounters counters;
            counters.target = std::string(TextOf(target->hostName));
            std::copy_n(std::begin(target->accounting), kCounterCount, counters.counters.begin());
            observation.targets.push_back(std::move(counters));
        }
    }
    // Logged out at once, whatever the outcome; the password goes too.
    session_.LogOut();
    password_.clear();
    read_.reset();
    phase_ = Phase::kIdle;
    // Only failures are reported to the user; a deferral shows only in the deferred metric.
    if (outcome == AccountingObservation::Outcome::kFailed)
        report_(FormatMessage(MessageId::ExporterAccountingFailed, {hardware_, why}));
    metrics_.AddAccounting(observation);
    coordinator_.Publish(metrics_.Publish(), false);
}

}  // namespace kaldex::exporter
