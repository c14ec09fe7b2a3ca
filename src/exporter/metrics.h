#pragma once
// What the exporter knows about the LAN, and the metric families it serves.
// Observations come from the loop thread (overview scans, accounting reads);
// each change publishes a new immutable snapshot that scrape threads may
// hold for as long as they serialise it.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <prometheus/metric_family.h>

namespace kaldex::exporter {

using Snapshot = std::vector<prometheus::MetricFamily>;

// One B channel as the overview query reported it.
struct ChannelObservation {
    int state = 0;        // 0 free, 1 and 2 dialling, 3 connected, 4 and 5 clearing
    std::string partner;  // the partner's address, else its number; empty while free
};

// One router that answered the scan of an overview scan.
struct RouterObservation {
    std::string hardware;   // "xx-xx-xx-xx-xx-xx"
    std::string address;    // dotted; empty for a router in its loader
    std::string holder;     // dotted; the workstation the router is reserved for, empty for none
    bool answered = false;  // answered the overview query too; the fields below only then
    std::array<ChannelObservation, 2> channel;
    std::string firmware;
    int dChannel = 0;
    int lineType = 0;
};

struct OverviewObservation {
    bool failed = false;  // the scan could not run or did not end; the routers are not known
    double seconds = 0;   // from the scan's start to the overview's end
    std::vector<RouterObservation> routers;
};

// The accounting counters of one connection target, in the router's order:
// charge units, calls out, calls in, packets out, packets in, bytes out, bytes in.
inline constexpr std::size_t kCounterCount = 7;
struct TargetCounters {
    std::string target;  // the target's host name
    std::array<std::uint32_t, kCounterCount> counters{};
};

// One router's turn in an accounting round.
struct AccountingObservation {
    enum class Outcome { kRead, kDeferred, kFailed };
    std::string hardware;
    Outcome outcome = Outcome::kRead;
    std::vector<TargetCounters> targets;  // kRead only
};

// Lives on the loop thread; Publish may be called from it at any time.
class MetricState {
public:
    explicit MetricState(bool accounting = false) : accounting_(accounting) {}

    void AddOverview(const OverviewObservation& overview);
    void AddAccounting(const AccountingObservation& accounting);
    std::shared_ptr<const Snapshot> Publish() const;

private:
    struct Known {
        std::string address;   // the last one seen
        bool present = false;  // in the last successful scan
        RouterObservation last;
    };
    struct Counted {
        bool deferred = false;
        bool read = false;
        std::vector<TargetCounters> targets;
    };

    bool accounting_;
    std::map<std::string, Known> routers_;  // by hardware address
    std::map<std::string, Counted> counted_;
    double overviewSeconds_ = 0;
    std::uint64_t overviewErrors_ = 0;
    std::uint64_t accountingErrors_ = 0;
};

}  // namespace kaldex::exporter
