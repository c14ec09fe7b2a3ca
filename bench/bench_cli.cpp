// kaldexctl backup --all of 50 routers with full tables, against velmond-sim
// in this process on loopback (binds port 1532; run it from a release build).
//
// The floor is the scan (its end comes three to four seconds after the
// start, whatever answers) plus one log-in and the full read per router:
// every entry is a ReadEntry/EntryData exchange with its acknowledgements,
// two round trips. The figure reported is the backup's time over that floor.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "bench/maximal_router.h"
#include "cli/cli.h"
#include "cli/commands.h"
#include "sim/simulator.h"

namespace kaldex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRouters = 50;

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
        std::string error;
        if (!simulator.Start(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        cli::Options cliOptions;
        cliOptions.ip = "127.0.0.1";
        cliOptions.netmask = "255.0.0.0";
        cliOptions.firmwareDir = dir.string();
        cliOptions.quiet = true;
        cli::Cli cli(cliOptions);
        if (cli.Start() != cli::kExitOk) {
            state.SkipWithError("the port is taken");
            return;
        }
        simulator.Watch(cli.Loop());
        cli.RunBetweenSlices([&simulator] { simulator.Poll(std::chrono::milliseconds(0)); },
                             std::chrono::milliseconds(20));

        std::ostringstream sink;
        std::streambuf* out = std::cout.rdbuf(sink.rdbuf());
        const auto start = Clock::now();
        const int status = cli::BackupCommand(cli, {}, true, (dir / "backups").string());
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

}  // namespace
}  // namespace kaldex

BENCHMARK_MAIN();
