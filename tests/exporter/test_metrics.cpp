// The exporter's metric snapshot from what its scans and accounting reads
// observed: the exposition of a small LAN byte for byte, and how routers
// that stop answering, go silent or come back are shown.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <prometheus/text_serializer.h>

#include "exporter/metrics.h"

namespace kaldex::exporter {
namespace {

std::string Exposition(const MetricState& state) {
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, *state.Publish());
    return out.str();
}

std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(KALDEX_TEST_DATA) + "/exporter/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

RouterObservation Answering(const std::string& hardware, const std::string& address) {
    RouterObservation r;
    r.hardware = hardware;
    r.address = address;
    r.answered = true;
    r.firmware = "4.12";
    r.dChannel = 1;
    return r;
}

// Four routers: one with a call on B1 and another dialling on B2, a 1TR6
// router reserved for another workstation, a silent one, one in its loader.
OverviewObservation SmallLan() {
    OverviewObservation scan;
    scan.seconds = 4.25;
    RouterObservation hamburg = Answering("00-80-12-4e-00-01", "10.0.0.2");
    hamburg.channel[0] = {3, "10.1.0.1"};
    hamburg.channel[1] = {1, "0191011"};
    RouterObservation bremen = Answering("00-80-12-4e-00-02", "10.0.0.3");
    bremen.firmware = "3.07";
    bremen.dChannel = 0;
    bremen.holder = "192.168.1.20";
    RouterObservation lab = Answering("00-80-12-4e-00-05", "10.0.0.5");
    lab.answered = false;
    RouterObservation loader;
    loader.hardware = "00-80-12-4e-00-09";
    scan.routers = {hamburg, bremen, lab, loader};
    return scan;
}

TEST(ExporterMetrics, ASmallLanByteForByte) {
    MetricState state;
    state.AddOverview(SmallLan());
    EXPECT_EQ(Exposition(state), Fixture("small_lan.prom"));
}

TEST(ExporterMetrics, AccountingCountersByTargetAndDirection) {
    MetricState state(true);
    state.AddOverview(SmallLan());
    AccountingObservation hamburg;
    hamburg.hardware = "00-80-12-4e-00-01";
    // The router's order: charge units, calls out, calls in, packets out and in, bytes out and in.
    hamburg.targets = {{"10.1.0.1", {12, 3, 1, 400, 380, 4294967295u, 51200}},
                       {"10.1.0.1", {0, 0, 2, 10, 11, 1000, 1100}}};
    state.AddAccounting(hamburg);
    AccountingObservation bremen{"00-80-12-4e-00-02", AccountingObservation::Outcome::kDeferred, {}};
    state.AddAccounting(bremen);
    state.AddAccounting({"00-80-12-4e-00-05", AccountingObservation::Outcome::kFailed, {}});
    const std::string text = Exposition(state);
    EXPECT_EQ(text.substr(text.find("# HELP kaldex_accounting")), Fixture("accounting.prom"));
}

TEST(ExporterMetrics, ARouterSeenBeforeThatDoesNotAnswerIsDown) {
    MetricState state;
    state.AddOverview(SmallLan());
    OverviewObservation later;
    later.seconds = 3;
    RouterObservation hamburg = Answering("00-80-12-4e-00-01", "10.0.0.2");
    later.routers = {hamburg};
    state.AddOverview(later);
    const std::string text = Exposition(state);
    // Every router seen is still listed, only the one that answered is up.
    EXPECT_NE(text.find("kaldex_router_up{hardware=\"00-80-12-4e-00-01\",address=\"10.0.0.2\"} 1\n"),
              std::string::npos);
    EXPECT_NE(text.find("kaldex_router_up{hardware=\"00-80-12-4e-00-02\",address=\"10.0.0.3\"} 0\n"),
              std::string::npos);
    EXPECT_NE(text.find("kaldex_router_up{hardware=\"00-80-12-4e-00-09\",address=\"\"} 0\n"), std::string::npos);
    // What is not known now is not shown: no holder, line or channel of the others.
    EXPECT_EQ(text.find("hardware=\"00-80-12-4e-00-02\",holder"), std::string::npos);
    EXPECT_EQ(text.find("kaldex_channel_state{hardware=\"00-80-12-4e-00-02\""), std::string::npos);

    // A failed scan is counted and leaves the last view as it was.
    const std::string before = text.substr(0, text.find("# HELP kaldex_overview_errors_total"));
    OverviewObservation failed;
    failed.failed = true;
    state.AddOverview(failed);
    const std::string after = Exposition(state);
    EXPECT_EQ(after.substr(0, after.find("# HELP kaldex_overview_errors_total")), before);
    EXPECT_NE(after.find("kaldex_overview_errors_total 1\n"), std::string::npos);

    // Back, at a new address.
    RouterObservation moved = Answering("00-80-12-4e-00-02", "10.0.0.13");
    later.routers = {hamburg, moved};
    state.AddOverview(later);
    EXPECT_NE(Exposition(state).find("kaldex_router_up{hardware=\"00-80-12-4e-00-02\",address=\"10.0.0.13\"} 1\n"),
              std::string::npos);
}

TEST(ExporterMetrics, ASnapshotStaysAsItWasPublished) {
    MetricState state;
    state.AddOverview(SmallLan());
    const std::shared_ptr<const Snapshot> first = state.Publish();
    const std::string text = [&] {
        std::ostringstream out;
        prometheus::TextSerializer().Serialize(out, *first);
        return out.str();
    }();
    state.AddOverview(OverviewObservation{});
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, *first);
    EXPECT_EQ(out.str(), text);
}

}  // namespace
}  // namespace kaldex::exporter
