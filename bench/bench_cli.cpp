// kaldexctl against velmond-sim in this process on loopback (binds port
// 1532; run it from a release build): backup --all of 50 routers with full
// tables, a scan of 1000 routers, and a firmware download.
//
// The backup's floor is the scan (its end comes three to four seconds after the
// start, whatever answers) plus one log-in and the full read per router:
// every entry is a ReadEntry/EntryData exchange with its acknowledgements,
// two round trips. The figure reported is the backup's time over that floor.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

#include "bench/maximal_router.h"
#include "bench_support.h"
#include "cli/cli.h"
#include "cli/commands.h"
#include "sim/demo_routers.h"
#include "sim/firmware.h"
#include "sim/simulator.h"

extern char** environ;

namespace kaldex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRouters = 50;

// The simulator started and kaldexctl's run on the same loop; false with the
// benchmark skipped when either cannot start.
bool StartBoth(benchmark::State& state, sim::Simulator& simulator, cli::Cli& cli, std::chrono::milliseconds slice) {
    std::string error;
    if (!simulator.Start(error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    if (cli.Start() != cli::kExitOk) {
        state.SkipWithError("the port is taken");
        return false;
    }
    simulator.Watch(cli.Loop());
    cli.RunBetweenSlices([&simulator] { simulator.Poll(std::chrono::milliseconds(0)); }, slice);
    return true;
}

cli::Options LoopbackOptions(const fs::path& firmwareDir) {
    cli::Options options;
    options.ip = "127.0.0.1";
    options.netmask = "255.0.0.0";
    options.firmwareDir = firmwareDir.string();
    options.quiet = true;
    return options;
}

void BM_BackupAll50MaximalRouters(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("kaldex-bench-cli-" + std::to_string(::getpid()));
    setenv("KALDEX_PROFILE", (dir / "none.ini").c_str(), 1);
    for (auto _ : state) {
        fs::remove_all(dir);
        fs::create_directories(dir / "backups");
        sim::SimulatorOptions options;
        for (int i = 0; i < kRouters; ++i) {
            const sim::Address address = 0x7F000C02u + static_cast<sim::Address>(i);  // 127.0.12.2 on
            options.routers.push_back(bench::MaximalRouter(address, static_cast<std::uint8_t>(i + 1)));
            options.addresses.push_back(address);
        }
        sim::Simulator simulator(options);
        cli::Cli cli(LoopbackOptions(dir));
        if (!StartBoth(state, simulator, cli, std::chrono::milliseconds(20))) return;

        std::ostringstream sink;
        std::streambuf* out = std::cout.rdbuf(sink.rdbuf());
        const auto start = Clock::now();
        const int status = cli::BackupCommand(cli, {}, true, {(dir / "backups").string(), {}, false});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::cout.rdbuf(out);
        if (status != cli::kExitOk) {
            state.SkipWithError("backup failed");
            return;
        }
        state.SetIterationTime(seconds);
        // Scan alone, as the floor's fixed part.
        const auto scanStart = Clock::now();
        cli.Scan();
        const double scan = std::chrono::duration<double>(Clock::now() - scanStart).count();
        state.counters["scan_s"] = scan;
        state.counters["files"] = static_cast<double>(std::distance(fs::directory_iterator(dir / "backups"), {}));
        state.counters["over_scan"] = seconds / scan;
    }
    fs::remove_all(dir);
}

BENCHMARK(BM_BackupAll50MaximalRouters)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

// The processor time kaldexctl itself spends per router in backup --all:
// the program runs as a child (the simulator's work stays in this process),
// once for a scan alone and once for the backup of 50 maximal routers into
// an empty directory; the difference of the two over the routers is the
// figure, in user time (the tool's own work: reading, writing the file) and
// system time (mostly the kernel's: some 320 datagrams each way per router,
// each with its poll, and the file's fsync). On loopback a send also pays
// for waking the simulator; argument 1 keeps the simulator awake, as a
// router on its own machine would cost us nothing to wake.
struct CpuTime {
    double user = -1;
    double system = -1;
};

CpuTime ChildCpuSeconds(sim::Simulator& simulator, const fs::path& dir, std::vector<std::string> arguments, bool spin) {
    const char* other = std::getenv("KALDEXCTL");
    std::vector<std::string> all = {other != nullptr && *other != '\0' ? other : KALDEXCTL_PATH,
                                    "--quiet",
                                    "--ip",
                                    "127.0.0.1",
                                    "--netmask",
                                    "255.0.0.0",
                                    "--firmware-dir",
                                    dir.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return {};
    int status = 0;
    rusage usage{};
    // Spinning, the simulator never sleeps, so the child's sends wake nobody.
    for (unsigned round = 0;; ++round) {
        simulator.Poll(std::chrono::milliseconds(spin ? 0 : 2));
        if ((!spin || round % 1000 == 0) && wait4(child, &status, WNOHANG, &usage) == child) break;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

void BM_BackupAllCpuPerRouter(benchmark::State& state) {
    const bool spin = state.range(0) != 0;
    const fs::path dir = fs::temp_directory_path() / ("kaldex-bench-cpu-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("KALDEX_PROFILE", (dir / "none.ini").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    sim::SimulatorOptions options;
    for (int i = 0; i < kRouters; ++i) {
        const sim::Address address = 0x7F000C02u + static_cast<sim::Address>(i);
        options.routers.push_back(bench::MaximalRouter(address, static_cast<std::uint8_t>(i + 1)));
        options.addresses.push_back(address);
    }
    sim::Simulator simulator(options);
    std::string error;
    if (!simulator.Start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<double> user, system, scans;
    for (auto _ : state) {
        fs::remove_all(dir / "backups");
        fs::create_directories(dir / "backups");
        const CpuTime scan = ChildCpuSeconds(simulator, dir, {"scan"}, spin);
        const CpuTime backup =
            ChildCpuSeconds(simulator, dir, {"backup", "--all", "--dir", (dir / "backups").string()}, spin);
        if (scan.user < 0 || backup.user < 0) {
            state.SkipWithError("kaldexctl failed");
            break;
        }
        state.SetIterationTime(backup.user + backup.system);
        scans.push_back(scan.user + scan.system);
        user.push_back((backup.user - scan.user) / kRouters);
        system.push_back((backup.system - scan.system) / kRouters);
    }
    state.counters["scan_cpu_ms"] = bench::Median(scans) * 1e3;
    state.counters["user_per_router_ms"] = bench::Median(user) * 1e3;
    state.counters["system_per_router_ms"] = bench::Median(system) * 1e3;
    fs::remove_all(dir);
}
BENCHMARK(BM_BackupAllCpuPerRouter)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The kernel's part of that figure, without the program: a child that only
// moves a maximal router's datagrams as a backup does (per entry our
// acknowledgement and the next request in, the router's acknowledgement
// and answer out, each awaited in poll) against a stand-in router in this
// process. Its processor time over 50 routers is what any program pays the
// kernel for the exchange on this machine. Argument 1: the stand-in never
// sleeps (as a router on its own machine costs us no wake-up); 0: it waits
// in recv as the simulator waits in poll.
constexpr int kEntriesPerMaximalRouter = 161;

int FloorSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

sockaddr_in NameOf(int fd) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return a;
}

[[noreturn]] void FloorTool(int fd, const sockaddr_in& router, int entries) {
    std::uint8_t buffer[500];
    const std::uint8_t ack[6] = {0xFF, 0, 0, 0, 0, 1};
    const std::uint8_t request[7] = {0x10, 0x11, 0, 1, 0x0F, 0, 1};
    const auto send = [&](const std::uint8_t* data, std::size_t length) {
        ::sendto(fd, data, length, 0, reinterpret_cast<const sockaddr*>(&router), sizeof router);
    };
    for (int i = 0; i < entries; ++i) {
        if (i != 0) send(ack, sizeof ack);
        send(request, sizeof request);
        for (int awaited = 0; awaited < 2; ++awaited) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) != 1 || ::recv(fd, buffer, sizeof buffer, 0) < 0) ::_exit(1);
        }
    }
    send(ack, sizeof ack);
    const std::uint8_t end = 0;
    send(&end, 1);
    ::_exit(0);
}

void BM_DatagramFloorPerRouter(benchmark::State& state) {
    const bool spin = state.range(0) != 0;
    const int router = FloorSocket();
    const int tool = FloorSocket();
    if (router < 0 || tool < 0) {
        state.SkipWithError("no loopback socket");
        return;
    }
    const sockaddr_in routerName = NameOf(router);
    std::vector<double> user, system;
    for (auto _ : state) {
        const pid_t child = ::fork();
        if (child == 0) FloorTool(tool, routerName, kEntriesPerMaximalRouter * kRouters);
        std::uint8_t buffer[500];
        std::uint8_t answer[60] = {0x30, 0x11, 0, 1};
        const std::uint8_t ack[6] = {0xFF, 0, 0, 0, 0, 1};
        // Until the child says it is done, or has ended without saying so.
        int status = 0;
        rusage usage{};
        bool ended = false;
        for (unsigned round = 0;; ++round) {
            if (!spin) {
                pollfd p{router, POLLIN, 0};
                ::poll(&p, 1, 100);
            }
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n =
                ::recvfrom(router, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
            if (n == 1) break;
            if (n == 7) {
                ::sendto(router, ack, sizeof ack, 0, reinterpret_cast<sockaddr*>(&from), size);
                ::sendto(router, answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&from), size);
            }
            if (n < 0 && (!spin || round % 100000 == 0) && ::wait4(child, &status, WNOHANG, &usage) == child) {
                ended = true;
                break;
            }
        }
        if (!ended) ::wait4(child, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the stand-in tool failed");
            break;
        }
        const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        state.SetIterationTime(seconds(usage.ru_utime) + seconds(usage.ru_stime));
        user.push_back(seconds(usage.ru_utime) / kRouters);
        system.push_back(seconds(usage.ru_stime) / kRouters);
    }
    ::close(router);
    ::close(tool);
    state.counters["user_per_router_ms"] = bench::Median(user) * 1e3;
    state.counters["system_per_router_ms"] = bench::Median(system) * 1e3;
}
BENCHMARK(BM_DatagramFloorPerRouter)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// kaldexctl's scan of 1000 routers, the simulator in this process on the
// same loop: each request draws the thousand answers at once, all queued
// before the tool reads the first, the hardest case for the receive buffer.
// Counters: the fewest routers one scan found, the datagrams dropped in all
// scans, the receive buffer granted, and how long after the start the
// thousandth router was listed (the first request's answers read). The time
// is the scan's, three to four seconds whatever answers. The argument is the
// buffer asked for (KALDEX_RECEIVE_BUFFER): 0 for the tool's own, 106496 for
// the 208 KiB of a Debian system's default that the tool used to keep.
void BM_ScanThousandRouters(benchmark::State& state) {
    constexpr std::size_t kThousand = 1000;
    const fs::path dir = fs::temp_directory_path() / ("kaldex-bench-scan-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("KALDEX_PROFILE", (dir / "none.ini").c_str(), 1);
    if (state.range(0) > 0)
        setenv("KALDEX_RECEIVE_BUFFER", std::to_string(state.range(0)).c_str(), 1);
    else
        unsetenv("KALDEX_RECEIVE_BUFFER");
    sim::SimulatorOptions options;
    options.routers = {sim::BlankRouter(1, 0x7F001E01u)};  // 127.0.30.1, the others after it
    options.routerCount = kThousand;
    sim::Simulator simulator(options);
    cli::Cli cli(LoopbackOptions(dir));
    if (!StartBoth(state, simulator, cli, std::chrono::milliseconds(20))) return;
    unsetenv("KALDEX_RECEIVE_BUFFER");

    std::size_t fewest = kThousand;
    std::uint64_t dropped = 0;
    std::vector<double> allListed;
    for (auto _ : state) {
        const auto start = Clock::now();
        Subscription found = cli.Session().Subscribe([&](const SessionEvent& event) {
            if (event.kind == SessionEventKind::RouterFound && event.position == kThousand)
                allListed.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        });
        std::ostringstream sink;  // the warnings of a lossy scan
        std::streambuf* err = std::cerr.rdbuf(sink.rdbuf());
        const bool done = cli.Scan();
        std::cerr.rdbuf(err);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!done) {
            state.SkipWithError("the scan did not end");
            break;
        }
        fewest = std::min(fewest, cli.Session().Routers().Count());
        dropped += cli.LastScanDropped();
    }
    state.counters["found_min"] = static_cast<double>(fewest);
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["buffer_kib"] = cli.ReceiveBufferBytes() / 1024.0;
    state.counters["listed_ms"] = bench::Median(allListed) * 1e3;
    fs::remove_all(dir);
}

BENCHMARK(BM_ScanThousandRouters)->Arg(0)->Arg(106496)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(10);

// kaldexctl firmware: the image's blocks, timed from the first to the last
// progress report, against the round trips they took (each block received
// by the loader is one: the block out, its acknowledgement back). The
// machine's speed drifts over the seconds a command takes (scan, log-in,
// backup), so the loopback round trip is measured inside the progress
// reports themselves, right before the clock starts and right after it
// stops; "ratio" is the download's time over its blocks times the mean of
// these round trips (the median of the downloads).
//
// A virtual machine also stalls now and then for tens of microseconds to a
// few milliseconds, whoever runs; a download is long enough to catch some,
// a probe often is not. "typical" compares like with like: the median time
// per block between two progress reports (about eight blocks) over the
// median of the probe's batches of ten round trips.
void BM_FirmwareThroughKaldexctl(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("kaldex-bench-fw-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("KALDEX_PROFILE", (dir / "none.ini").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    std::string error;
    for (const char* version : {"5.01", "5.02"})
        if (!sim::WriteFirmwareFile(dir / (std::string("fw_dss1.") + version), sim::FirmwareRecipe{version, true},
                                    error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    sim::SimulatorOptions options;
    const sim::Address address = 0x7F000C02u;
    options.routers.push_back(bench::MaximalRouter(address, 1));
    options.addresses.push_back(address);
    options.timing.resetToLoader = 50;  // the router's own pauses are not the tool's
    options.timing.restart = 50;
    sim::Simulator simulator(options);
    cli::Options cliOptions = LoopbackOptions(dir);
    cliOptions.quiet = false;  // the progress output is part of the path
    cli::Cli cli(cliOptions);
    if (!StartBoth(state, simulator, cli, std::chrono::milliseconds(5))) return;

    std::vector<double> seconds, ratios, rtts, steps, batches;
    int round = 0;
    // Round trips in batches of ten, each batch's mean kept; their mean back.
    const auto probe = [&batches] {
        double sum = 0;
        for (int i = 0; i < bench::kProbeRounds / 10; ++i) {
            batches.push_back(bench::Probe().RoundTrip(10));
            sum += batches.back();
        }
        return sum / (bench::kProbeRounds / 10);
    };
    for (auto _ : state) {
        Clock::time_point first{}, last{};
        std::uint64_t receivedFirst = 0, receivedLast = 0;
        double rttBefore = 0, rttAfter = 0;
        Subscription progress = cli.Session().Subscribe([&](const SessionEvent& event) {
            if (event.kind != SessionEventKind::FirmwareProgress) return;
            if (first == Clock::time_point{}) {
                bench::Probe().RoundTrip(bench::kProbeRounds / 3);
                rttBefore = probe();
                first = last = Clock::now();
                receivedFirst = receivedLast = simulator.Traffic().received;
                return;
            }
            const auto now = Clock::now();
            const std::uint64_t received = simulator.Traffic().received;
            if (received > receivedLast)
                steps.push_back(std::chrono::duration<double>(now - last).count() /
                                static_cast<double>(received - receivedLast));
            last = now;
            receivedLast = received;
            if (event.percent == 100) rttAfter = probe();
        });
        std::ostringstream sink;
        std::streambuf* out = std::cout.rdbuf(sink.rdbuf());
        std::streambuf* err = std::cerr.rdbuf(sink.rdbuf());
        const int status = cli::FirmwareCommand(cli, "127.0.12.2", round++ % 2 == 0 ? "5.01" : "5.02", std::nullopt);
        std::cout.rdbuf(out);
        std::cerr.rdbuf(err);
        if (status != cli::kExitOk || receivedLast <= receivedFirst || rttAfter == 0) {
            state.SkipWithError(sink.str().c_str());
            break;
        }
        const double elapsed = std::chrono::duration<double>(last - first).count();
        const double rtt = (rttBefore + rttAfter) / 2;
        state.SetIterationTime(elapsed);
        seconds.push_back(elapsed);
        rtts.push_back(rtt);
        ratios.push_back(elapsed / (static_cast<double>(receivedLast - receivedFirst) * rtt));
    }
    state.counters["median_ms"] = bench::Median(seconds) * 1e3;
    state.counters["rtt_us"] = bench::Median(rtts) * 1e6;
    state.counters["ratio"] = bench::Median(ratios);
    state.counters["typical"] = bench::Median(batches) > 0 ? bench::Median(steps) / bench::Median(batches) : 0;
    if (!ratios.empty()) {
        state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    }
    fs::remove_all(dir);
}

BENCHMARK(BM_FirmwareThroughKaldexctl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// kaldexctl firmware ADDRESS from start to exit, the program itself as a
// child process against velmond-sim in this process with its own pauses
// (the loader up 2 s after ResetToLoader, the new firmware 1.5 s after
// FirmwareEnd). The floor is what the router itself takes: those two
// pauses and the transfer between LoaderStart and FirmwareEnd as the
// simulator saw it. "ratio" is the command's time over that floor; the
// other counters split the command's time by what the simulator saw:
// start-up to the first datagram, finding and reading the router (with the
// backup) to ResetToLoader, the wait for the loader to LoaderStart, the
// restart to the router's announcement, and the exit after it.
//
// KALDEXCTL names another kaldexctl to measure (an older build, say).
// Argument: 0 for a demo router, 1 for one with every table full.
void BM_FirmwareEndToEnd(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("kaldex-bench-fw-e2e-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "firmware");
    std::string error;
    for (const char* version : {"5.01", "5.02"})
        if (!sim::WriteFirmwareFile(dir / "firmware" / (std::string("fw_dss1.") + version),
                                    sim::FirmwareRecipe{version, true}, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    const char* other = std::getenv("KALDEXCTL");
    const std::string program = other != nullptr && *other != '\0' ? other : KALDEXCTL_PATH;
    std::ostringstream log;
    sim::SimulatorOptions options;
    const sim::Address address = 0x7F000C02u;  // 127.0.12.2
    options.routers.push_back(state.range(0) == 0 ? sim::DemoRouters()[0] : bench::MaximalRouter(address, 1));
    options.addresses.push_back(address);
    options.trafficLog = &log;
    sim::Simulator simulator(options);
    // The traffic log's clock starts with the simulator.
    const auto simulatorZero = Clock::now();
    const auto simulatorNow = [&simulatorZero] {
        return std::chrono::duration<double>(Clock::now() - simulatorZero).count();
    };
    if (!simulator.Start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const sim::RouterTiming timing = options.timing;

    std::vector<double> totals, floors, ratios, startups, finds, loaders, transfers, restarts, exits;
    int round = 0;
    for (auto _ : state) {
        log.str("");
        const std::string version = round++ % 2 == 0 ? "5.01" : "5.02";
        std::vector<std::string> args = {program,     "--quiet",    "--ip",           "127.0.0.1",
                                         "--netmask", "255.0.0.0",  "--firmware-dir", (dir / "firmware").string(),
                                         "firmware",  "127.0.12.2", "--version",      version};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {"KALDEX_PROFILE=" + (dir / "none.ini").string(),
                                        "XDG_DATA_HOME=" + (dir / "data").string(), "HOME=" + dir.string()};
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        const double spawned = simulatorNow();
        const auto start = Clock::now();
        pid_t child = 0;
        const int spawnError = posix_spawn(&child, argv[0], &files, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        if (spawnError != 0) {
            state.SkipWithError(("cannot run " + program).c_str());
            break;
        }
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) simulator.Poll(std::chrono::milliseconds(1));
        const double total = std::chrono::duration<double>(Clock::now() - start).count();
        const double exited = simulatorNow();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError(("kaldexctl ended with " + std::to_string(status)).c_str());
            break;
        }
        // The first time the simulator saw each step, from its traffic log.
        std::map<std::string, double> first;
        std::istringstream lines(log.str());
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string stamp, direction, local, peer, command;
            if (!(fields >> stamp >> direction >> local >> peer >> command) || stamp == "#") continue;
            const std::string key = direction + " " + command;
            if (first.count(key) == 0) first[key] = std::stod(stamp);
        }
        for (const char* key : {"in Scan", "in ResetToLoader", "in LoaderStart", "in FirmwareEnd"})
            if (first.count(key) == 0) {
                state.SkipWithError((std::string("the simulator saw no ") + key).c_str());
                return;
            }
        // The announcement is the last ScanReply.
        double announced = 0;
        std::istringstream again(log.str());
        while (std::getline(again, line))
            if (line.find(" out ") != std::string::npos && line.find(" ScanReply ") != std::string::npos)
                announced = std::stod(line.substr(0, line.find(' ')));
        const double transfer = first["in FirmwareEnd"] - first["in LoaderStart"];
        const double floor = (timing.resetToLoader + timing.restart) / 1000.0 + transfer;
        state.SetIterationTime(total);
        totals.push_back(total);
        floors.push_back(floor);
        ratios.push_back(total / floor);
        startups.push_back(first["in Scan"] - spawned);
        finds.push_back(first["in ResetToLoader"] - first["in Scan"]);
        loaders.push_back(first["in LoaderStart"] - first["in ResetToLoader"]);
        transfers.push_back(transfer);
        restarts.push_back(announced - first["in FirmwareEnd"]);
        exits.push_back(exited - announced);
    }
    state.counters["total_s"] = bench::Median(totals);
    state.counters["floor_s"] = bench::Median(floors);
    state.counters["ratio"] = bench::Median(ratios);
    state.counters["start_s"] = bench::Median(startups);
    state.counters["find_read_s"] = bench::Median(finds);
    state.counters["loader_s"] = bench::Median(loaders);
    state.counters["transfer_s"] = bench::Median(transfers);
    state.counters["restart_s"] = bench::Median(restarts);
    state.counters["exit_s"] = bench::Median(exits);
    fs::remove_all(dir);
}

BENCHMARK(BM_FirmwareEndToEnd)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
}  // namespace kaldex

int main(int argc, char** argv) {
    if (!kaldex::bench::Probe().Open()) {
        std::fprintf(stderr, "the probe's ports are taken\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
