// Hot paths of list windows: every redraw formats addresses through the
// cache, and every save clones and compares whole tables. (The status
// window's reports, through the Qt relay, are timed in bench_window.) And
// the configuration file of a router with every table full, as kaldexctl's
// backup writes one per router, against the machine's own services file.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/atomic_file.h"
#include "config/config_file_writer.h"
#include "config/protocol_tables.h"
#include "config/record_list.h"
#include "config/records.h"
#include "config/router_configuration.h"
#include "config/text.h"
#include "transport/address.h"

namespace {

using namespace kaldex;

void BM_ParseDotted(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(DottedValue("192.168.100.254"));
}
BENCHMARK(BM_ParseDotted);

// A name service that always answers at once, so that the cache is full of hits.
class Names final : public NameService {
public:
    void LookUpName(Ipv4Value a, NameReply reply) override { reply("host-" + std::to_string(a & 0xFF)); }
    std::optional<Ipv4Value> WaitForAddress(const std::string&, std::chrono::milliseconds) override {
        return std::nullopt;
    }
};

void BM_AddressToNameCached(benchmark::State& state) {
    Names names;
    UseNameService(&names);
    SetNameResolution(true);
    for (Ipv4Value i = 1; i <= 99; ++i) AddressToName(0x0A000000u + i);
    Ipv4Value i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(AddressToName(0x0A000001u + (i++ % 99)));
    SetNameResolution(false);
    UseNameService(nullptr);
}
BENCHMARK(BM_AddressToNameCached);

void BM_CloneAndCompareRoutes(benchmark::State& state) {
    InitialiseRecordLists();
    RouteList routes = MakeRouteList();
    for (int i = 0; i < static_cast<int>(kMaxRoutes); ++i) {
        RouteEntry* r = CloneRoute(RouteEntry{});
        CopyText(r->netmask, "255.255.255.0");
        CopyText(r->match, "10.0." + std::to_string(i) + ".0");
        CopyText(r->gateway, "10.0.0.254");
        routes.Append(r);
    }
    for (auto _ : state) {
        RouteList snapshot = routes.Clone();
        int equal = 0;
        for (std::size_t p = 1; p <= routes.Count(); ++p)
            equal += routes.Compare(*routes.ElementAt(p), *snapshot.ElementAt(p)) == 0;
        benchmark::DoNotOptimize(equal);
    }
}
BENCHMARK(BM_CloneAndCompareRoutes);

// 30 targets, 64 routes, 63 filter rules on as many TCP ports and the
// default rule: the lists of bench/maximal_router.h as the tool reads them.
RouterConfiguration MaximalConfiguration() {
    InitialiseRecordLists();
    RouterConfiguration c;
    CopyText(c.settings.address, "127.0.12.2");
    CopyText(c.settings.netmask, "255.0.0.0");
    CopyText(c.settings.firmwareVersion, "4.12");
    c.settings.dChannel = kDChannelDss1;
    for (int i = 0; i < static_cast<int>(kMaxTargets); ++i) {
        ConnectionTarget t{};
        CopyText(t.hostName, FormatDotted(0x0A000001u + (static_cast<Ipv4Value>(i) << 8)));
        CopyText(t.phoneNumber, "04012345" + std::to_string(10 + i));
        t.layer2 = Layer2Definitions().At(kPppProtocolIndex);
        t.layer2Type = t.layer2->base;
        t.layer3 = Layer3Definitions().At(kPppProtocolIndex);
        t.layer3Type = t.layer3->base;
        t.timeout = 70;
        CopyText(t.senderPassword, "user/password");
        c.targets.Append(CloneTarget(t));
    }
    for (int i = 0; i < static_cast<int>(kMaxRoutes); ++i) {
        RouteEntry r{};
        CopyText(r.netmask, "255.255.255.0");
        CopyText(r.match, FormatDotted(0xC0A80000u + (static_cast<Ipv4Value>(i) << 8)));
        CopyText(r.gateway, "10.0.0.1");
        c.routes.Append(CloneRoute(r));
    }
    for (int i = 0; i < static_cast<int>(kMaxFilterRules); ++i) {
        FilterEntry f{};
        CopyText(f.sendMask, "255.255.255.0");
        CopyText(f.sendMatch, FormatDotted(0xC0A80000u + (static_cast<Ipv4Value>(i) << 8)));
        CopyText(f.receiveMask, "0.0.0.0");
        CopyText(f.receiveMatch, "0.0.0.0");
        f.protocol = kIpProtocolTcp;
        f.port = 1000 + i;
        f.action = kFilterAccept;
        c.filters.Append(CloneFilter(f));
    }
    EnsureDefaultFilter(c.filters);
    return c;
}

void BM_MaximalRouterFileText(benchmark::State& state) {
    const RouterConfiguration c = MaximalConfiguration();
    for (auto _ : state)
        benchmark::DoNotOptimize(ConfigurationFileText(c.targets, c.routes, c.filters, c.settings).size());
}
BENCHMARK(BM_MaximalRouterFileText)->Unit(benchmark::kMicrosecond);

// The text and its file, replaced as the backup does: data synced, renamed,
// the directory synced once for a batch (range 0) or after every file (1).
void BM_MaximalRouterFileWritten(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kaldex-bench-cfg-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const RouterConfiguration c = MaximalConfiguration();
    const DirectorySync sync = state.range(0) == 0 ? DirectorySync::kLater : DirectorySync::kNow;
    int file = 0;
    for (auto _ : state) {
        const std::string text = ConfigurationFileText(c.targets, c.routes, c.filters, c.settings);
        if (WriteFileAtomically((dir / (std::to_string(file++ % 50) + ".cfg")).string(), text, sync) != 0) {
            state.SkipWithError("write failed");
            break;
        }
        if (sync == DirectorySync::kLater && file % 50 == 0) SyncDirectory(dir.string());
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_MaximalRouterFileWritten)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
