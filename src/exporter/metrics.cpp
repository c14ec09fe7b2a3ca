/*
 * Keeps the last overview of each router by hardware address, the last accounting counters of each
 * router, and error counts. Each Publish builds every family anew from this state, so a snapshot
 * is a full, consistent set. Families with no samples are left out, and accounting families appear
 * only when accounting is on.
 */
#include "exporter/metrics.h"

#include <utility>

namespace kaldex::exporter {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Codes 0 to 3 have names; any other code exports as "unknown".
const char* LineTypeName(int lineType) {
    switch (lineType) {
    case 0: return "dial-up";
    case 1: return "FV64S";
    case 2: return "FVS01";
    case 3: return "FVS02";
    default: return "unknown";
    }
}

// Any nonzero value means DSS1.
const char* DChannelName(int dChannel) { return dChannel != 0 ? "DSS1" : "1TR6"; }

MetricFamily Family(const char* name, const char* help, MetricType type) {
    MetricFamily family;
    family.name = name;
    family.help = help;
    family.type = type;
    return family;
}

void Add(MetricFamily& family, std::vector<ClientMetric::Label> labels, double value) {
    ClientMetric metric;
    metric.label = std::move(labels);
    // The value goes into the counter or the gauge field, depending on the family's type.
    if (family.type == MetricType::Counter)
        metric.counter.value = value;
    else
        metric.gauge.value = value;
    family.metric.push_back(std::move(metric));
}

// Counter positions in TargetCounters::counters.
enum Counter : std::size_t { kChargeUnits, kCallsOut, kCallsIn, kPacketsOut, kPacketsIn, kBytesOut, kBytesIn };

}  // namespace

void MetricState::AddOverview(const OverviewObservation& overview) {
    // A failed scan only raises the error count; the routers and the duration keep their last
    // values.
    if (overview.failed) {
        ++overviewErrors_;
        return;
    }
    overviewSeconds_ = overview.seconds;
    // Routers that are absent from this scan stay in the map as not present, so they keep being
    // exported as down.
    for (auto& [hardware, known] : routers_) known.present = false;
    for (const RouterObservation& router : overview.routers) {
        // The first sighting of a hardware address creates its entry.
        Known& known = routers_[router.hardware];
        // One entry per router: a second answer under the same hardware
        // address (a router moving while the scan runs) does not count.
        if (known.present) continue;
        known.present = true;
        known.address = router.address;
        known.last = router;
    }
}

void MetricState::AddAccounting(const AccountingObservation& accounting) {
    // The entry is created at a router's first turn and is never removed.
    Counted& counted = counted_[accounting.hardware];
    switch (accounting.outcome) {
    case AccountingObservation::Outcome::kRead:
        counted.deferred = false;
        counted.read = true;
        // A read replaces the router's whole target list.
        counted.targets = accounting.targets;
        break;
    // A deferral keeps the last counters, which are exported unchanged.
    case AccountingObservation::Outcome::kDeferred: counted.deferred = true; break;
    case AccountingObservation::Outcome::kFailed:
        // A failure keeps the last counters too, but clears the deferred mark.
        counted.deferred = false;
        ++accountingErrors_;
        break;
    }
}

std::shared_ptr<const Snapshot> MetricState::Publish() const {
    MetricFamily up = Family("kaldex_router_up", "1 when the router answered the last overview scan, 0 when it did not",
                             MetricType::Gauge);
    MetricFamily info =
        Family("kaldex_router_info", "The firmware and line of a router that answered", MetricType::Gauge);
    MetricFamily held =
        Family("kaldex_router_held", "1 when the scan reports a workstation that holds the router (holder), else 0",
               MetricType::Gauge);
    MetricFamily state =
        Family("kaldex_channel_state", "State of a B channel: 0 free, 1 and 2 dialling, 3 connected, 4 and 5 clearing",
               MetricType::Gauge);
    MetricFamily connected =
        Family("kaldex_channel_connected", "1 while a B channel is connected; partner is its address or number",
               MetricType::Gauge);
    // The map is ordered by hardware address, so the samples come out in the same order on every
    // scrape.
    for (const auto& [hardware, known] : routers_) {
        const RouterObservation& r = known.last;
        const bool answered = known.present && r.answered;
        // Exported for every router ever seen; one missing from the last scan gives 0 with its
        // last address.
        Add(up, {{"hardware", hardware}, {"address", known.address}}, answered ? 1 : 0);
        if (!known.present) continue;
        // Only for routers present in the last scan; an empty holder label gives 0.
        Add(held, {{"hardware", hardware}, {"holder", r.holder}}, r.holder.empty() ? 0 : 1);
        if (!answered) continue;
        Add(info,
            {{"hardware", hardware},
             {"address", r.address},
             {"firmware", r.firmware},
             {"line_type", LineTypeName(r.lineType)},
             {"d_channel", DChannelName(r.dChannel)}},
            1);
        for (std::size_t c = 0; c < r.channel.size(); ++c) {
            // Channels are numbered from 1 in the labels.
            const std::string channel = std::to_string(c + 1);
            Add(state, {{"hardware", hardware}, {"channel", channel}}, r.channel[c].state);
            Add(connected, {{"hardware", hardware}, {"channel", channel}, {"partner", r.channel[c].partner}},
                r.channel[c].state == 3 ? 1 : 0);
        }
    }
    MetricFamily duration =
        Family("kaldex_overview_duration_seconds",
               "Duration of the last overview scan (router scan and overview query)", MetricType::Gauge);
    Add(duration, {}, overviewSeconds_);
    MetricFamily errors = Family("kaldex_overview_errors_total", "Overview scans that failed", MetricType::Counter);
    Add(errors, {}, static_cast<double>(overviewErrors_));

    auto snapshot = std::make_shared<Snapshot>();
    // Families with no samples are left out; duration and errors always have one each.
    for (MetricFamily* family : {&up, &info, &held, &state, &connected, &duration, &errors})
        if (!family->metric.empty()) snapshot->push_back(std::move(*family));
    // With accounting off, no accounting family is exported, not even the error count.
    if (!accounting_) return snapshot;

    MetricFamily calls = Family("kaldex_accounting_calls_total", "Calls to or from a connection target, by direction",
                                MetricType::Counter);
    MetricFamily packets =
        Family("kaldex_accounting_packets_total", "Packets sent to or received from a connection target, by direction",
               MetricType::Counter);
    MetricFamily bytes =
        Family("kaldex_accounting_bytes_total", "Bytes sent to or received from a connection target, by direction",
               MetricType::Counter);
    MetricFamily units = Family("kaldex_accounting_charge_units_total",
                                "Charge units of the calls to a connection target", MetricType::Counter);
    MetricFamily deferred = Family(
        "kaldex_accounting_deferred",
        "1 when another workstation held the router at its last turn; it is read in the next round", MetricType::Gauge);
    // Targets "gw", "gw" and "x" are labelled "gw", "gw#2" and "x"; the count starts over for each
    // router.
    for (const auto& [hardware, counted] : counted_) {
        Add(deferred, {{"hardware", hardware}}, counted.deferred ? 1 : 0);
        // Two targets of one router may share a host name; the later ones
        // get their position among those of that name.
        std::map<std::string, int> seen;
        for (const TargetCounters& t : counted.targets) {
            const int count = ++seen[t.target];
            const std::string target = count == 1 ? t.target : t.target + "#" + std::to_string(count);
            const auto labels = [&](const char* direction) {
                return std::vector<ClientMetric::Label>{
                    {"hardware", hardware}, {"target", target}, {"direction", direction}};
            };
            Add(calls, labels("out"), t.counters[kCallsOut]);
            Add(calls, labels("in"), t.counters[kCallsIn]);
            Add(packets, labels("out"), t.counters[kPacketsOut]);
            Add(packets, labels("in"), t.counters[kPacketsIn]);
            Add(bytes, labels("out"), t.counters[kBytesOut]);
            Add(bytes, labels("in"), t.counters[kBytesIn]);
            // Charge units have no direction label.
            Add(units, {{"hardware", hardware}, {"target", target}}, t.counters[kChargeUnits]);
        }
    }
    MetricFamily accountingErrors =
        Family("kaldex_accounting_errors_total", "Accounting log-ins and reads that failed", MetricType::Counter);
    Add(accountingErrors, {}, static_cast<double>(accountingErrors_));
    for (MetricFamily* family : {&calls, &packets, &bytes, &units, &deferred, &accountingErrors})
        if (!family->metric.empty()) snapshot->push_back(std::move(*family));
    return snapshot;
}

}  // namespace kaldex::exporter
