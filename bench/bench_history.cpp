// The configuration history on the disk the temporary directory is on
// (run it from a release build):
//
// - CommitIn1000: one changed router saved as a commit of its own into a
//   history of 1000 commits, made either by runs of 50 routers (20 packs) or
//   by single commits (one pack each). Goal: under 5 ms.
// - Backup50: 50 maximal routers, every one changed, written as the plain
//   backup writes them (the text, the old file read and compared, the new
//   one written atomically) against one batch of Record() and its Save(),
//   in turns on the same configurations. Goal: the history under 1.1 times
//   the plain files. "once" is the plain backup with one flush per file and
//   one for the directory, as it is to become.
//
// Services and protocols come from a table, so that neither side's figure
// is the system databases' lookups.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/atomic_file.h"
#include "config/config_file_writer.h"
#include "config/protocol_tables.h"
#include "config/record_list.h"
#include "config/service_text.h"
#include "config/text.h"
#include "session/history/config_history.h"

namespace kaldex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// With 1000 commits this gives 1000 / 50 = 20 runs.
constexpr int kRouters = 50;

// Every service lookup gives nothing, and the only protocols are tcp (6) and udp (17).
class TableDatabase final : public NetworkDatabase {
public:
    std::optional<ServiceInfo> ServiceByName(const std::string&, const std::string&) override { return std::nullopt; }
    std::optional<std::string> ServiceByPort(std::int32_t, const std::string&) override { return std::nullopt; }
    std::optional<std::int32_t> ProtocolNumber(const std::string& name) override {
        if (name == "tcp") return 6;
        if (name == "udp") return 17;
        return std::nullopt;
    }
    std::optional<std::string> ProtocolName(std::int32_t number) override {
        if (number == 6) return "tcp";
        if (number == 17) return "udp";
        return std::nullopt;
    }
};

// The tables of bench::MaximalRouter (30 targets, 64 routes, 63 rules and
// the default), as the tool holds them; `variant` changes one route.
RouterConfiguration MaximalConfiguration(int serial, int variant) {
    RouterConfiguration c;
    for (int i = 0; i < 30; ++i) {
        ConnectionTarget* t = CloneTarget(ConnectionTarget{});
        CopyText(t->hostName, "10.0." + std::to_string(i) + ".1");
        CopyText(t->phoneNumber, "04012345" + std::to_string(10 + i));
        t->layer2 = Layer2Definitions().FindByName("ppp");
        t->layer2Type = t->layer2->base;
        t->layer3 = Layer3Definitions().FindByName("ppp");
        t->layer3Type = t->layer3->base;
        t->timeout = 70;
        CopyText(t->senderPassword, "user/password");
        c.targets.Append(t);
    }
    for (int i = 0; i < 64; ++i) {
        RouteEntry* r = CloneRoute(RouteEntry{});
        CopyText(r->netmask, "255.255.255.0");
        CopyText(r->match, "192.168." + std::to_string(i) + ".0");
        CopyText(r->gateway, i == 0 ? "10.0.0." + std::to_string(1 + variant % 200) : "10.0.0.1");
        c.routes.Append(r);
    }
    for (int i = 0; i < 63; ++i) {
        FilterEntry* f = CloneFilter(FilterEntry{});
        CopyText(f->sendMask, "255.255.255.0");
        CopyText(f->sendMatch, "192.168." + std::to_string(i) + ".0");
        CopyText(f->receiveMask, "0.0.0.0");
        CopyText(f->receiveMatch, "0.0.0.0");
        f->protocol = 6;
        f->port = 1000 + i;
        f->action = 1;
        c.filters.Append(f);
    }
    // Appends the default rule after the 63 built above.
    EnsureDefaultFilter(c.filters);
    // The address follows the serial, as in Router(): serial 49 gives 127.0.12.51.
    CopyText(c.settings.address, "127.0.12." + std::to_string(2 + serial));
    CopyText(c.settings.netmask, "255.0.0.0");
    CopyText(c.settings.phoneNumber, "0401234500");
    CopyText(c.settings.firmwareVersion, "4.12");
    c.settings.dChannel = kDChannelDss1;
    return c;
}

// The configuration as file text, the form BM_CommitIn1000 records.
std::string MaximalText(int serial, int variant) {
    const RouterConfiguration c = MaximalConfiguration(serial, variant);
    return ConfigurationFileText(c.targets, c.routes, c.filters, c.settings);
}

RouterIdentity Router(int serial) {
    char hardware[18];
    // 17 characters plus the terminator; serial 0 gives 00-80-12-99-00-01, serial 49 gives
    // 00-80-12-99-00-32.
    std::snprintf(hardware, sizeof hardware, "00-80-12-99-00-%02x", serial + 1);
    return {hardware, "127.0.12." + std::to_string(2 + serial)};
}

fs::path Scratch(const char* name) {
    // Each benchmark's directory lies under a parent named by pid; only the parent is created, and
    // the named directory is left to the caller or to ConfigHistory::Open.
    const fs::path dir = fs::temp_directory_path() / ("kaldex-bench-history-" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir.parent_path());
    return dir;
}

std::unique_ptr<ConfigHistory> OpenHistory(benchmark::State& state, const fs::path& dir) {
    HistoryError error;
    std::unique_ptr<ConfigHistory> history = ConfigHistory::Open(dir.string(), error);
    // On failure the benchmark is marked skipped with the history's message, and the caller
    // returns on the null.
    if (!history) state.SkipWithError(error.message.c_str());
    return history;
}

// The plain backup as it is to become: one flush per file, and one for the
// directory at the end of the run.
bool WriteFlushedOnce(const fs::path& file, const std::string& text) {
    const std::string temp = file.string() + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // close runs even after a failed write and its result joins ok; the rename happens only when
    // write, fsync and close all succeeded.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok && ::rename(temp.c_str(), file.c_str()) == 0;
}

void SyncDirectory(const fs::path& dir) {
    // Flushing the directory makes the renames inside it durable; a directory that cannot be
    // opened is passed over.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Arg 0: the 1000 commits came in runs of 50 routers; 1: one by one.
void BM_CommitIn1000(benchmark::State& state) {
    const bool single = state.range(0) == 1;
    const fs::path dir = Scratch(single ? "single" : "runs");
    std::unique_ptr<ConfigHistory> history = OpenHistory(state, dir);
    if (!history) return;
    // Two variants per router; runs alternate between them, so every router's text changes in
    // every run.
    std::vector<std::string> texts[2];
    for (int r = 0; r < kRouters; ++r) {
        texts[0].push_back(MaximalText(r, 0));
        texts[1].push_back(MaximalText(r, 1));
    }
    // 20 runs of 50: in runs mode each run is one Batch saved once, in single mode each Record is
    // a commit of its own.
    for (int run = 0; run < 1000 / kRouters; ++run) {
        HistoryError error;
        std::unique_ptr<ConfigHistory::Batch> batch = single ? nullptr : history->Begin(error);
        for (int r = 0; r < kRouters; ++r) {
            const std::string& text = texts[run % 2][static_cast<std::size_t>(r)];
            const RecordResult result = single ? history->Record(Router(r), text) : batch->Record(Router(r), text);
            // The last error wins, and a failed Record keeps the batch from being saved.
            if (result.error) error = result.error;
        }
        if (batch && !error) error = batch->Save();
        if (error) {
            state.SkipWithError(error.message.c_str());
            return;
        }
    }
    // Every router changed again, four times over: the 200 iterations.
    std::vector<std::string> later;
    // 200 texts, version-major and router-minor, so later[k] is router k % 50; that matches router
    // = next % 50 below, and each text differs from that router's previous one.
    for (int version = 2; version < 6; ++version)
        for (int r = 0; r < kRouters; ++r) later.push_back(MaximalText(r, version));
    std::size_t next = 0;
    for (auto _ : state) {
        const int router = static_cast<int>(next % kRouters);
        const RecordResult result = history->Record(Router(router), later[next++ % later.size()]);
        // committed stays false when no commit was made, e.g. for an unchanged text or a failure.
        if (!result.committed) {
            state.SkipWithError(result.error ? result.error.message.c_str() : "no commit");
            return;
        }
    }
    std::size_t packs = 0;
    // The bool comparison adds 1 for each .pack file in the history.
    for (const auto& e : fs::directory_iterator(dir / "objects" / "pack")) packs += e.path().extension() == ".pack";
    state.counters["packs"] = static_cast<double>(packs);
    state.SetLabel(single ? "1000 single commits before" : "1000 commits in runs of 50 before");
    fs::remove_all(dir.parent_path());
}
BENCHMARK(BM_CommitIn1000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

void BM_Backup50(benchmark::State& state) {
    const fs::path plainDir = Scratch("plain");
    const fs::path plainOnceDir = Scratch("plain-once");
    const fs::path historyDir = Scratch("history");
    fs::create_directories(plainDir);
    fs::create_directories(plainOnceDir);
    std::unique_ptr<ConfigHistory> history = OpenHistory(state, historyDir);
    if (!history) return;
    // Iterations alternate between the two versions, so every router changes each time; on the
    // first, the plain files do not exist yet and old reads as empty.
    std::vector<RouterConfiguration> versions[2];
    for (int r = 0; r < kRouters; ++r) {
        versions[0].push_back(MaximalConfiguration(r, 0));
        versions[1].push_back(MaximalConfiguration(r, 1));
    }
    Clock::duration plain{};
    Clock::duration plainOnce{};
    Clock::duration recorded{};
    Clock::duration saved{};
    int turn = 0;
    for (auto _ : state) {
        const std::vector<RouterConfiguration>& now = versions[turn++ % 2];
        auto start = Clock::now();
        for (int r = 0; r < kRouters; ++r) {
            const RouterConfiguration& c = now[static_cast<std::size_t>(r)];
            // The text is built inside the timing, as the plain backup must build it too.
            const std::string text = ConfigurationFileText(c.targets, c.routes, c.filters, c.settings);
            const fs::path file = plainDir / (Router(r).hardware + ".cfg");
            std::ifstream in(file, std::ios::binary);
            std::ostringstream old;
            old << in.rdbuf();
            // The file is written only when its content differs; WriteFileAtomically gives nonzero
            // on failure.
            if (old.str() != text && WriteFileAtomically(file.string(), text) != 0) {
                state.SkipWithError("plain write failed");
                return;
            }
        }
        plain += Clock::now() - start;

        start = Clock::now();
        for (int r = 0; r < kRouters; ++r) {
            const RouterConfiguration& c = now[static_cast<std::size_t>(r)];
            const std::string text = ConfigurationFileText(c.targets, c.routes, c.filters, c.settings);
            const fs::path file = plainOnceDir / (Router(r).hardware + ".cfg");
            std::ifstream in(file, std::ios::binary);
            std::ostringstream old;
            old << in.rdbuf();
            if (old.str() != text && !WriteFlushedOnce(file, text)) {
                state.SkipWithError("plain write failed");
                return;
            }
        }
        // The single directory flush, made after all 50 files.
        SyncDirectory(plainOnceDir);
        plainOnce += Clock::now() - start;

        start = Clock::now();
        HistoryError error;
        std::unique_ptr<ConfigHistory::Batch> batch = history->Begin(error);
        // Stops at once if Begin gave no batch, leaving Begin's error; the history records the
        // configuration objects, not the text.
        for (int r = 0; r < kRouters && batch; ++r) {
            const RecordResult result = batch->Record(Router(r), now[static_cast<std::size_t>(r)]);
            // Since every router changed, a Record without a commit is counted as an error.
            if (result.error || !result.committed)
                error = result.error ? result.error : HistoryError{HistoryFault::Files, "no commit"};
        }
        // saved is the Save alone; recorded spans Begin, the Records and the Save.
        const auto saving = Clock::now();
        if (batch && !error) error = batch->Save();
        saved += Clock::now() - saving;
        recorded += Clock::now() - start;
        if (error) {
            state.SkipWithError(error.message.c_str());
            return;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["plain_ms"] = Milliseconds(plain) / n;
    state.counters["history_ms"] = Milliseconds(recorded) / n;
    state.counters["of_it_save_ms"] = Milliseconds(saved) / n;
    // The history's total time over the plain one's, e.g. 44 ms / 40 ms = 1.1.
    state.counters["ratio"] = Milliseconds(recorded) / Milliseconds(plain);
    state.counters["plain_once_ms"] = Milliseconds(plainOnce) / n;
    state.counters["ratio_once"] = Milliseconds(recorded) / Milliseconds(plainOnce);
    fs::remove_all(plainDir.parent_path());
}
// 40 iterations: 20 on each version.
BENCHMARK(BM_Backup50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace
}  // namespace kaldex

int main(int argc, char** argv) {
    kaldex::InitialiseRecordLists();
    kaldex::TableDatabase database;
    // The table is installed before any benchmark runs and cleared after the last one.
    kaldex::UseNetworkDatabase(&database);
    benchmark::Initialize(&argc, argv);
    // An argument the library does not know ends the program with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kaldex::UseNetworkDatabase(nullptr);
    return 0;
}
