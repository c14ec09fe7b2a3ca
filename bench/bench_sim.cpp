// The tool's core against velmond-sim on loopback, in one thread: a full
// firmware download of a 0x60000-byte image, a full read and write of a
// maximal router (30 targets, 64 routes, 64 filter entries), and a read and
// reset of its 30 targets' accounting counters. Each is also
// given as a ratio to the stop-and-wait limit: its number of round trips
// times the loopback round-trip time of one 6-byte datagram pair (sendto,
// poll and recvfrom each way).
//
// One round trip is one datagram sent and the datagram that answers it
// (acknowledgement or reply) received. Reading or writing an entry takes two:
// ReadEntry (WriteEntry) answered by the router's acknowledgement, and the
// router's EntryData (WriteEntryResult) answered by ours. A download takes
// LoaderStart answered by LoaderReady, LoaderReady answered by our
// acknowledgement, one per block (answered by its acknowledgement), and
// FirmwareEnd answered by the router's announcement. The simulator counts the
// datagrams it reads and writes, and every iteration checks that exactly
// these went over the wire (no repeats, nothing extra).
//
// The machine's speed drifts by tens of percent over seconds, so every timed
// operation is compared with a round trip measured just before it. The ratio
// shown is the median of these per-operation ratios; the time and the round
// trip shown are medians too.
//
// Run from a release build; it binds port 1532, so nothing else may use it.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/maximal_router.h"
#include "bench_support.h"
#include "config/text.h"
#include "protocol/protocol.h"
#include "sim/firmware.h"
#include "sim/simulator.h"
#include "transport/posix_socket.h"

namespace {

using namespace kaldex;
using namespace kaldex::bench;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr Ipv4Value kWorkstation = 0x7F000001u;
constexpr Ipv4Value kScanAddress = 0x7FFFFFFFu;
constexpr Ipv4Value kFullRouter = 0x7F000902u;    // 127.0.9.2
constexpr Ipv4Value kLoaderRouter = 0x7F000903u;  // 127.0.9.3
constexpr std::uint64_t kBlocks = 787;            // 0x60000 bytes in 500-byte blocks, the last one short
constexpr std::uint64_t kEntries = 30 + 64 + 64;
// Round trips as defined above, and the datagrams they take: LoaderReady
// both answers LoaderStart and is answered, so a download has one datagram
// less than twice its round trips.
constexpr std::uint64_t kFirmwareRoundTrips = 1 + 1 + kBlocks + 1;
constexpr std::uint64_t kFirmwareDatagrams = 2 * kFirmwareRoundTrips - 1;
constexpr std::uint64_t kTableRoundTrips = 2 * kEntries;
constexpr std::uint64_t kTableDatagrams = 2 * kTableRoundTrips;

fs::path g_dir;

sim::RouterFlash MaximalRouter() { return bench::MaximalRouter(kFullRouter, 1); }

struct Rig {
    Rig() {
        sim::SimulatorOptions options;
        sim::RouterFlash loader = MaximalRouter();
        loader.hardware[5] = 2;
        loader.address = kLoaderRouter;
        loader.targets.clear();
        loader.routes.clear();
        loader.filters.clear();
        options.routers = {MaximalRouter(), loader};
        options.timing.resetToLoader = 0;
        options.timing.restart = 0;
        simulator = std::make_unique<sim::Simulator>(options);
        std::string error;
        if (!simulator->Start(error)) {
            std::fprintf(stderr, "bench_sim: %s\n", error.c_str());
            std::exit(1);
        }
        endpoint = std::make_unique<UdpEndpoint>(socket, loop, kWorkstation);
        engine = std::make_unique<TransactionEngine>(*endpoint);
        protocol = std::make_unique<Protocol>(*engine);
        if (protocol->StartProtocol([this](int code) { errors.push_back(code); }, kScanAddress) != 0) {
            std::fprintf(stderr, "bench_sim: port 1532 is taken\n");
            std::exit(1);
        }
        simulator->Watch(loop);
    }

    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        const auto end = Clock::now() + limit;
        while (!done()) {
            const auto now = Clock::now();
            if (now >= end) return false;
            simulator->Poll(0ms);  // our timers that are due
            if (done()) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now) + 1ms;
            // Back to us as soon as one of the simulator's timers is due.
            loop.RunUntil([&] { return done() || simulator->TimeToNextTimer() == 0ms; },
                          std::min(std::clamp(simulator->TimeToNextTimer(), 1ms, 50ms), left));
        }
        return true;
    }

    // Lets the datagrams still on their way arrive (the acknowledgement of a
    // last reply goes out after the tool is done).
    void Settle() { loop.RunUntil(nullptr, 1ms); }
    std::uint64_t Datagrams() const { return simulator->Traffic().received + simulator->Traffic().sent; }

    LoginResult Login(Ipv4Value router) {
        std::optional<LoginResult> result;
        protocol->Login().OpenRouter([&](const LoginResult& r) { result = r; }, router);
        Pump([&] { return result.has_value() || !errors.empty(); });
        return result.value_or(LoginResult{});
    }

    struct Lists {
        std::optional<TargetList> targets;
        std::optional<RouteList> routes;
        std::optional<FilterList> filters;
    };
    Lists Read(const LoginResult& login) {
        Lists lists;
        protocol->Transfer().ReadConfiguration(login.targetCount, login.routeCount, login.filterCount,
                                               [&](TargetList t, RouteList r, FilterList f) {
                                                   lists.targets.emplace(std::move(t));
                                                   lists.routes.emplace(std::move(r));
                                                   lists.filters.emplace(std::move(f));
                                               });
        Pump([&] { return lists.filters.has_value() || !errors.empty(); });
        return lists;
    }

    void Close() {
        protocol->Login().CloseRouter();
        Pump([] { return false; }, 2ms);
    }

    // Declared first: the loop watches its sockets and goes before it.
    std::unique_ptr<sim::Simulator> simulator;
    PollLoop loop;
    PosixUdpSocket socket;
    std::unique_ptr<UdpEndpoint> endpoint;
    std::unique_ptr<TransactionEngine> engine;
    std::unique_ptr<Protocol> protocol;
    std::vector<int> errors;
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

void BM_FirmwareDownload(benchmark::State& state) {
    Rig& rig = TheRig();
    RouterSettings settings{};
    CopyText(settings.address, "127.0.9.3");
    CopyText(settings.netmask, "255.0.0.0");
    CopyText(settings.firmwareVersion, "5.01");
    settings.dChannel = 1;
    rig.protocol->Firmware().SetFirmwareDirectory(g_dir.string());
    sim::Router& router = rig.simulator->RouterAt(1);
    const HardwareAddress hardware = router.Flash().hardware;
    Samples samples(kFirmwareRoundTrips, kFirmwareDatagrams);
    for (auto _ : state) {
        router.EnterLoader();
        // A download without log-in never detaches, so the tool's sequence
        // counter would run past 16 bits after about 83 downloads; a log-in
        // in between (as a user would have) resets it.
        rig.engine->DetachRouter();
        rig.Settle();
        std::optional<RouterDescriptor> back;
        samples.MeasureRoundTrip();
        const std::uint64_t before = rig.Datagrams();
        const auto start = Clock::now();
        if (rig.protocol->Firmware().DownloadFirmware(
                hardware, settings, nullptr, nullptr, nullptr, [&](const RouterDescriptor& d) { back = d; },
                [](int) {}) != 1 ||
            !rig.Pump([&] { return back.has_value() || !rig.errors.empty(); }) || !rig.errors.empty()) {
            state.SkipWithError("download failed");
            break;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        rig.Settle();
        if (!samples.Add(state, seconds, rig.Datagrams() - before)) break;
    }
    samples.Report(state);
}
BENCHMARK(BM_FirmwareDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_ReadMaximalConfiguration(benchmark::State& state) {
    Rig& rig = TheRig();
    Samples samples(kTableRoundTrips, kTableDatagrams);
    for (auto _ : state) {
        const LoginResult login = rig.Login(kFullRouter);
        rig.Settle();
        samples.MeasureRoundTrip();
        const std::uint64_t before = rig.Datagrams();
        const auto start = Clock::now();
        const Rig::Lists lists = rig.Read(login);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!lists.filters || lists.targets->Count() != 30 || lists.routes->Count() != 64 ||
            lists.filters->Count() != 64) {
            state.SkipWithError("read failed");
            break;
        }
        rig.Settle();
        if (!samples.Add(state, seconds, rig.Datagrams() - before)) break;
        rig.Close();
    }
    samples.Report(state);
}
BENCHMARK(BM_ReadMaximalConfiguration)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_WriteMaximalConfiguration(benchmark::State& state) {
    Rig& rig = TheRig();
    Samples samples(kTableRoundTrips, kTableDatagrams);
    for (auto _ : state) {
        const LoginResult login = rig.Login(kFullRouter);
        Rig::Lists lists = rig.Read(login);
        if (!lists.filters || lists.filters->Count() != 64) {
            state.SkipWithError("read failed");
            break;
        }
        TargetList snapshotTargets = lists.targets->Clone();
        RouteList snapshotRoutes = lists.routes->Clone();
        FilterList snapshotFilters = lists.filters->Clone();
        // Every entry differs from what the router holds.
        for (ConnectionTarget* t : *lists.targets) t->timeout = t->timeout == 60 ? 61 : 60;
        for (RouteEntry* r : *lists.routes)
            CopyText(r->gateway, TextOf(r->gateway) == "10.0.0.1" ? "10.0.0.2" : "10.0.0.1");
        for (FilterEntry* f : *lists.filters) f->port ^= 1;
        FilterEntry* last = lists.filters->ElementAt(64);
        last->port = 0;  // the default rule stays one: only its action flips
        last->action ^= 1;
        std::optional<int> written;
        rig.Settle();
        samples.MeasureRoundTrip();
        const std::uint64_t before = rig.Datagrams();
        const auto start = Clock::now();
        rig.protocol->Transfer().WriteConfiguration(&*lists.targets, &snapshotTargets, &*lists.routes, &snapshotRoutes,
                                                    &*lists.filters, &snapshotFilters, [&](int n) { written = n; });
        rig.Pump([&] { return written.has_value() || !rig.errors.empty(); });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (written != static_cast<int>(kEntries)) {
            state.SkipWithError("write failed");
            break;
        }
        rig.Settle();
        if (!samples.Add(state, seconds, rig.Datagrams() - before)) break;
        rig.Close();
    }
    samples.Report(state);
}
BENCHMARK(BM_WriteMaximalConfiguration)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The accounting window's "Lesen + &Zurücksetzen" on a router with 30
// targets: one ReadAccounting per target, each answered by AccountingData.
constexpr std::uint64_t kAccountingRoundTrips = 2 * sim::kTargetLimit;
constexpr std::uint64_t kAccountingDatagrams = 2 * kAccountingRoundTrips;

void BM_ReadAndResetAccountingOfAFullRouter(benchmark::State& state) {
    Rig& rig = TheRig();
    const LoginResult login = rig.Login(kFullRouter);
    Rig::Lists lists = rig.Read(login);
    if (!lists.targets || lists.targets->Count() != sim::kTargetLimit) {
        state.SkipWithError("read failed");
        return;
    }
    Samples samples(kAccountingRoundTrips, kAccountingDatagrams);
    for (auto _ : state) {
        bool done = false;
        rig.Settle();
        samples.MeasureRoundTrip();
        const std::uint64_t before = rig.Datagrams();
        const auto start = Clock::now();
        rig.protocol->Monitor().ReadAndResetAccounting([&](TargetList*) { done = true; }, &*lists.targets);
        rig.Pump([&] { return done || !rig.errors.empty(); });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!done) {
            state.SkipWithError("accounting read failed");
            break;
        }
        rig.Settle();
        if (!samples.Add(state, seconds, rig.Datagrams() - before)) break;
    }
    rig.Close();
    samples.Report(state);
}
BENCHMARK(BM_ReadAndResetAccountingOfAFullRouter)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!Probe().Open()) {
        std::fprintf(stderr, "bench_sim: loopback sockets unavailable\n");
        return 1;
    }
    std::printf(
        "round trip: one datagram sent and the one answering it (acknowledgement or reply) received\n"
        "limit: round trips x loopback round trip of a 6-byte datagram pair, measured just before each\n"
        "  operation; ratio: time / limit, the median over the operations (times are medians too)\n"
        "loopback round trip of a 6-byte datagram pair (median): %.2f us\n",
        Probe().SteadyRoundTrip() * 1e6);
    TheRig();  // binds the sockets (or gives up) before anything is written
    g_dir = fs::temp_directory_path() / ("kaldex-bench-sim-" + std::to_string(::getpid()));
    fs::create_directories(g_dir);
    sim::FirmwareRecipe recipe;
    recipe.version = "5.01";
    std::string error;
    if (!sim::WriteFirmwareFile(g_dir / sim::FirmwareFileName(recipe), recipe, error)) {
        std::fprintf(stderr, "bench_sim: %s\n", error.c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Only for judging how steady the machine was meanwhile.
    std::printf("loopback round trip measured again afterwards: %.2f us\n", Probe().SteadyRoundTrip() * 1e6);
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return 0;
}
