// Hot paths of list windows: every redraw formats addresses through the
// cache, and every save clones and compares whole tables. (The status
// window's reports, through the Qt relay, are timed in bench_window.)

#include <benchmark/benchmark.h>

#include <string>

#include "config/record_list.h"
#include "config/records.h"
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

}  // namespace

BENCHMARK_MAIN();
