// kaldex-exporter with 250 routers of velmond-sim on loopback (the simulator
// as a child process, so that this process's CPU time is the exporter's).
// The exporter runs as the program runs it: its loop thread with the
// session, the HTTP server's threads, ScrapeCoordinator between them. The
// scrapes are plain HTTP requests to /metrics. Binds port 1532; run it from
// a release build.
//
// BM_ScrapeWithScan: every scrape waits for an overview scan of its own
// (--min-interval 0). "above_ms" is the scrape's time above the scan's own
// duration, as the exporter measures it on its loop thread (the goal: under
// 50 ms); "cpu_ms" the process's CPU time per such scrape.
//
// BM_TenThousandScrapes: 10,000 scrapes served from the last scan (the
// HTTP server, the copy and the text of 250 routers' metrics), with the
// CPU time per scrape and the resident memory before and after (the goal:
// flat, under 20 MB).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <prometheus/exposer.h>

#include "bench_support.h"
#include "config/record_list.h"
#include "exporter/exporter_service.h"

// Declared here so that posix_spawn can hand this process's environment on to the simulator.
extern char** environ;

namespace kaldex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRouters = 250;

// User plus system time of the whole process, every thread included (RUSAGE_SELF), so the loop
// thread and the HTTP server's threads are counted together; the seconds and the microseconds are
// each summed before they are combined.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// VmRSS or VmHWM of this process, in MB.
double Memory(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The rfind at 0 is a prefix test; a line such as "VmRSS:   20480 kB" gives stod the text
    // after the colon, which skips the spaces and stops at " kB", and 20480 / 1024 gives 20 MB. A
    // key not found gives 0.
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(line.find(':') + 1)) / 1024;
    return 0;
}

// GET /metrics; the body, empty on failure.
std::string Get(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
        // HTTP/1.0 with no keep-alive, so the server closes the connection after its answer and
        // the recv loop below ends on that close (n == 0).
        const std::string request = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE that would end
        // the benchmark.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                response.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    // The body starts after the blank line that ends the headers; no connection or no answer
    // leaves no such line and gives the empty string.
    const std::size_t body = response.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : response.substr(body + 4);
}

// Matches only a sample without labels: the name must follow a newline and be followed by a space,
// so "name{...}" series and "# HELP"/"# TYPE" lines are passed over. Gives -1 when absent.
double Sample(const std::string& body, const std::string& name) {
    const std::size_t at = body.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::stod(body.substr(at + name.size() + 2));
}

// velmond-sim with 250 routers on 127.0.15.2 on, until it goes.
class SimulatorProcess {
public:
    explicit SimulatorProcess(const fs::path& dir) {
        // The arguments are --state, --broadcast, then one --address pair per router.
        std::vector<std::string> args = {VELMOND_SIM_PATH, "--state", (dir / "state").string(), "--broadcast",
                                         "127.255.255.255"};
        for (int i = 0; i < kRouters; ++i) {
            args.push_back("--address");
            args.push_back("127.0.15." + std::to_string(2 + i));
        }
        std::vector<char*> argv;
        // The char pointers point into the strings of args, which must stay alive until
        // posix_spawn has run; both live until the end of the constructor.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string log = (dir / "sim.log").string();
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // stdout goes to a truncated sim.log, so the readiness check below reads only this run's
        // output; stderr is discarded.
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        // A failed spawn leaves pid_ at -1, which skips the wait below and the kill in the
        // destructor.
        if (posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
        // Up to 200 reads of the log, 50 ms apart (about 10 s), for the ready line; if it never
        // comes, Ready() stays false, but a started process is still ended by the destructor.
        for (int i = 0; i < 200 && pid_ > 0; ++i) {
            std::ifstream in(log);
            std::stringstream text;
            text << in.rdbuf();
            if (text.str().find("velmond-sim: ready") != std::string::npos) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
    }
    ~SimulatorProcess() {
        if (pid_ <= 0) return;
        // SIGTERM and then waitpid, so the child is reaped and its addresses are free before the
        // next benchmark starts one.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool Ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The exporter's parts as main() puts them together, on 127.0.0.1.
class Exporter {
public:
    Exporter(const fs::path& dir, std::chrono::milliseconds minInterval)
        : coordinator_(minInterval, 30s, [this] { wake_.Wake(); }) {
        InitialiseRecordLists();
        settings_.localAddress = 0x7F000001u;
        settings_.netmask = 0xFF000000u;
        settings_.firmwareDirectory = dir.string();
        session_ = std::make_unique<RouterSession>(socket_, loop_, settings_);
        // On a failed start port_ stays 0, which both benchmarks report as "the port is taken"; no
        // thread is made, so the destructor's join is skipped.
        if (!session_->Start()) return;
        // Port 0 lets the system choose; the server gets two threads, and the chosen port is read
        // back below.
        exposer_ = std::make_unique<prometheus::Exposer>("127.0.0.1:0", 2);
        collectable_ = std::make_shared<Collectable>(coordinator_);
        exposer_->RegisterCollectable(collectable_);
        port_ = exposer_->GetListeningPorts().front();
        service_ = std::make_unique<exporter::ExporterService>(*session_, loop_, wake_, coordinator_,
                                                               exporter::ServiceOptions{}, [](const std::string&) {});
        // The loop thread runs the service until the callback it is given sees stop_ set.
        thread_ = std::thread([this] { service_->Run([this] { return stop_.load(); }); });
    }
    ~Exporter() {
        // stop_ is set before the wake, so the woken loop sees it and returns; the HTTP server is
        // reset explicitly so that its threads end before service_, which is declared after it, is
        // destroyed.
        stop_ = true;
        wake_.Wake();
        if (thread_.joinable()) thread_.join();
        exposer_.reset();
    }
    int Port() const { return port_; }

private:
    class Collectable final : public prometheus::Collectable {
    public:
        explicit Collectable(exporter::ScrapeCoordinator& coordinator) : coordinator_(coordinator) {}
        std::vector<prometheus::MetricFamily> Collect() const override {
            // Each scrape blocks on an HTTP server thread until the coordinator hands over a
            // snapshot; without one the answer is an empty Snapshot.
            const auto snapshot = coordinator_.Await();
            return snapshot ? *snapshot : exporter::Snapshot{};
        }

    private:
        exporter::ScrapeCoordinator& coordinator_;
    };

    AppSettings settings_;
    PosixUdpSocket socket_;
    PollLoop loop_;
    std::unique_ptr<RouterSession> session_;
    exporter::WakeSignal wake_;
    exporter::ScrapeCoordinator coordinator_;
    std::unique_ptr<prometheus::Exposer> exposer_;
    std::shared_ptr<Collectable> collectable_;
    std::unique_ptr<exporter::ExporterService> service_;
    // Atomic because the destructor writes it while the loop thread reads it.
    std::atomic<bool> stop_ = false;
    std::thread thread_;
    int port_ = 0;
};

fs::path BenchDirectory() {
    // The directory is named by pid and emptied first, so state left by an earlier run with the
    // same pid is not picked up.
    const fs::path dir = fs::temp_directory_path() / ("kaldex-bench-exporter-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void BM_ScrapeWithScan(benchmark::State& state) {
    const fs::path dir = BenchDirectory();
    SimulatorProcess simulator(dir);
    if (!simulator.Ready()) {
        state.SkipWithError("velmond-sim did not start");
        return;
    }
    // A minimum interval of 0 makes every scrape wait for a scan of its own.
    Exporter exporter(dir, 0ms);
    if (exporter.Port() == 0) {
        state.SkipWithError("the port is taken");
        return;
    }
    // Untimed, so the measured scrapes do not include the exporter's first scan.
    Get(exporter.Port());  // the first scan, which the exporter starts by itself
    std::vector<double> above, scans, cpu;
    for (auto _ : state) {
        const double cpuStart = CpuSeconds();
        const auto start = Clock::now();
        const std::string body = Get(exporter.Port());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        cpu.push_back(CpuSeconds() - cpuStart);
        const double scan = Sample(body, "kaldex_overview_duration_seconds");
        const auto lines = static_cast<double>(std::count(body.begin(), body.end(), '\n'));
        // A scan duration of -1 (no sample) or 0 means no scan; the first simulated router's
        // hardware address shows that the scan reached the routers.
        if (scan <= 0 || body.find("kaldex_router_up{hardware=\"00-80-12-4e-00-01\"") == std::string::npos) {
            state.SkipWithError(("no scan in the scrape: " + body.substr(0, 200)).c_str());
            break;
        }
        // With manual time the iteration counts the scrape's wall time; "above" subtracts the
        // scan's own duration, e.g. 1.230 s - 1.200 s = 30 ms.
        state.SetIterationTime(seconds);
        above.push_back(seconds - scan);
        scans.push_back(scan);
        state.counters["lines"] = lines;
    }
    state.counters["scan_s"] = bench::Median(scans);
    state.counters["above_ms"] = bench::Median(above) * 1e3;
    // Empty when the first iteration already failed, hence the 0.
    state.counters["above_max_ms"] = above.empty() ? 0 : *std::max_element(above.begin(), above.end()) * 1e3;
    state.counters["cpu_ms"] = bench::Median(cpu) * 1e3;
    fs::remove_all(dir);
}

BENCHMARK(BM_ScrapeWithScan)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(5);

void BM_TenThousandScrapes(benchmark::State& state) {
    const fs::path dir = BenchDirectory();
    SimulatorProcess simulator(dir);
    if (!simulator.Ready()) {
        state.SkipWithError("velmond-sim did not start");
        return;
    }
    // With a minimum interval of an hour, the scrapes after the first are served from the last
    // scan rather than from new ones.
    Exporter exporter(dir, std::chrono::hours(1));
    if (exporter.Port() == 0) {
        state.SkipWithError("the port is taken");
        return;
    }
    for (auto _ : state) {
        const std::string first = Get(exporter.Port());
        if (first.find("kaldex_router_up{hardware=\"00-80-12-4e-00-01\"") == std::string::npos) {
            state.SkipWithError("no scan in the first scrape");
            break;
        }
        // A hundred untimed scrapes come before the RSS baseline, so the first scrapes'
        // allocations are not counted as growth.
        for (int i = 0; i < 100; ++i) Get(exporter.Port());  // warm up
        const double rssBefore = Memory("VmRSS");
        const double cpuStart = CpuSeconds();
        const auto start = Clock::now();
        constexpr int kScrapes = 10000;
        std::size_t bytes = 0;
        double rssMid = 0;
        for (int i = 0; i < kScrapes; ++i) {
            bytes += Get(exporter.Port()).size();
            // RSS taken once, at the 5000th scrape, to show whether memory grows along the way.
            if (i == kScrapes / 2) rssMid = Memory("VmRSS");
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        // The total divided by the scrape count; e.g. 20 s / 10000 = 2000 µs per scrape.
        state.counters["scrape_us"] = seconds / kScrapes * 1e6;
        state.counters["cpu_us"] = (CpuSeconds() - cpuStart) / kScrapes * 1e6;
        state.counters["body_kb"] = static_cast<double>(bytes) / kScrapes / 1024;
        state.counters["rss_before_mb"] = rssBefore;
        state.counters["rss_half_mb"] = rssMid;
        state.counters["rss_after_mb"] = Memory("VmRSS");
        // VmHWM is the peak resident size the process has reached since it started.
        state.counters["rss_peak_mb"] = Memory("VmHWM");
    }
    fs::remove_all(dir);
}

BENCHMARK(BM_TenThousandScrapes)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace kaldex

BENCHMARK_MAIN();
