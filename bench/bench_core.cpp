// Hot paths of list windows: every redraw formats addresses through the
// cache, and every save clones and compares whole tables; and the status
// window's: every report of the open router, from its datagram to the window.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "config/record_list.h"
#include "config/records.h"
#include "config/text.h"
#include "session/monitor_bridges.h"
#include "session/monitor_texts.h"
#include "session/router_session.h"
#include "transport/address.h"

namespace {

using namespace kaldex;

void BM_ParseDotted(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(DottedValue("192.168.100.254"));
}
BENCHMARK(BM_ParseDotted);

// A name service that always answers, so that the cache is full of hits.
class Names final : public NameService {
public:
    bool NameOf(Ipv4Value a, std::string& name) override {
        name = "host-" + std::to_string(a & 0xFF);
        return true;
    }
    bool AddressOf(const std::string&, Ipv4Value&) override { return false; }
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

// ----------------------------------------------------------- status reports

// The socket and loop of a session that the benchmark feeds by hand: what the
// session sends is kept, and a datagram is handed in as the readiness of the
// socket would.
class HandFedSocket final : public DatagramSocket {
public:
    int Open(std::uint16_t) override { return 0; }
    int SendTo(Ipv4Value, std::uint16_t, const std::uint8_t* data, std::size_t length) override {
        sent.assign(data, data + length);
        return 0;
    }
    bool Receive(Ipv4Value& source, std::uint8_t* buffer, std::size_t capacity, std::size_t& length) override {
        if (!waiting) return false;
        waiting = false;
        source = from;
        length = std::min(capacity, incoming.size());
        std::memcpy(buffer, incoming.data(), length);
        return true;
    }
    std::vector<std::uint8_t> sent;
    std::vector<std::uint8_t> incoming;
    Ipv4Value from = 0;
    bool waiting = false;
};

class HandFedLoop final : public EventLoop {
public:
    void WatchReadable(DatagramSocket&, std::function<void()> onReadable) override { readable = std::move(onReadable); }
    void StartTicker(std::function<void()>) override {}
    std::function<void()> readable;
};

constexpr Ipv4Value kRouter = 0x0A000005u;

// A session logged in to a router without tables, with status monitoring on
// and the status bridge handing the reports to a receiver that does what the
// status window does with them.
struct StatusRig {
    StatusRig() {
        InitialiseRecordLists();
        AppSettings settings;
        settings.localAddress = 0x0A000001u;
        settings.netmask = 0xFFFFFF00u;
        settings.firmwareDirectory = std::filesystem::temp_directory_path().string();
        session = std::make_unique<RouterSession>(socket, loop, settings);
        bridges = std::make_unique<MonitorBridges>(*session, [this](std::function<void()> f) {
            queue.push_back(std::move(f));
        });
        session->StartScan();
        session->LogIn(session->AddRouter(kRouter));
        Acknowledge();
        Deliver(Frame(0x3001, 0, std::vector<std::uint8_t>(8, 0)));  // OpenAccepted, empty tables
        bridges->status.StartStatusStream([this](const LineStatus& s) {
            for (const ChannelStatus& c : s.channel) benchmark::DoNotOptimize(ViewOfChannel(c));
            benchmark::DoNotOptimize(MayDial(s));
            ++shown;
        });
        Acknowledge();
    }

    static std::vector<std::uint8_t> Frame(std::uint16_t command, std::uint16_t sequence,
                                           const std::vector<std::uint8_t>& payload) {
        std::vector<std::uint8_t> d = {static_cast<std::uint8_t>(command >> 8), static_cast<std::uint8_t>(command),
                                       static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence)};
        d.insert(d.end(), payload.begin(), payload.end());
        return d;
    }
    void Deliver(const std::vector<std::uint8_t>& datagram) {
        socket.incoming = datagram;
        socket.from = kRouter;
        socket.waiting = true;
        loop.readable();
    }
    // Acknowledges the last numbered request.
    void Acknowledge() { Deliver(Frame(0xFF00, 0, {socket.sent[2], socket.sent[3]})); }
    // A report of a connected call on channel 1, a free channel 2.
    void Report(std::uint32_t second) {
        std::vector<std::uint8_t> payload(86, 0);
        payload[0] = 3;
        const std::uint8_t partner[] = {10, 2, 0, 1};
        std::copy(std::begin(partner), std::end(partner), payload.begin() + 3);
        const char phone[] = "0421556677";
        std::copy(phone, phone + 10, payload.begin() + 7);
        for (int i = 0; i < 4; ++i) payload[27 + i] = static_cast<std::uint8_t>(second >> (24 - 8 * i));
        Deliver(Frame(0x0F01, 0, payload));
    }
    void RunQueue() {
        while (!queue.empty()) {
            std::function<void()> f = std::move(queue.front());
            queue.pop_front();
            f();
        }
    }

    HandFedSocket socket;
    HandFedLoop loop;
    std::unique_ptr<RouterSession> session;
    std::unique_ptr<MonitorBridges> bridges;
    std::deque<std::function<void()>> queue;
    std::uint64_t shown = 0;
};

// One status report from its datagram to the window's hand-over, and the
// memory an hour of them (one a second) leaves behind.
void BM_StatusReportToWindow(benchmark::State& state) {
    StatusRig rig;
    std::uint32_t second = 0;
    for (int i = 0; i < 100; ++i) {
        rig.Report(++second);
        rig.RunQueue();
    }
    const std::size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 3600; ++i) {
        rig.Report(++second);
        rig.RunQueue();
    }
    const double hourGrowth = static_cast<double>(mallinfo2().uordblks) - static_cast<double>(before);
    for (auto _ : state) {
        rig.Report(++second);
        rig.RunQueue();
    }
    if (rig.shown != 3700 + static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("reports lost");
    state.counters["hour_growth_bytes"] = hourGrowth;
}
BENCHMARK(BM_StatusReportToWindow);

// Reports faster than the window takes them: a thousand arrive, one hand-over waits.
void BM_StatusBurstCollapses(benchmark::State& state) {
    StatusRig rig;
    std::uint32_t second = 0;
    std::size_t waiting = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) rig.Report(++second);
        waiting = rig.queue.size();
        rig.RunQueue();
    }
    if (waiting != 1) state.SkipWithError("the hand-overs piled up");
    state.counters["waiting_after_1000"] = static_cast<double>(waiting);
}
BENCHMARK(BM_StatusBurstCollapses);

}  // namespace

BENCHMARK_MAIN();
