// The firmware download through the main window against velmond-sim on
// loopback, beside the same download started on the session directly, both
// on the Qt event loop in one thread:
//
//   core:   the session opens the router without a log-in and downloads the
//           image (ApplyRouterSettings); the window only hears of it when
//           the time has been taken;
//   window: "&Router", the settings dialog's OK, ApplyRouterSettings, the
//           progress window shown and fed by queued progress notifications,
//           closed by the queued end of the download; the window back in its
//           logged-out state with the router's new row.
//
// Both take the same datagrams as bench_sim's BM_FirmwareDownload (checked
// on every iteration), to a router in its loader opened without a log-in.
// Times run from the start of the download (the window's: from the end of
// the settings dialog with OK, when the window applies the settings) until
// the router has announced itself and, for the window, the progress window
// has closed and the window is back in its logged-out state. As in bench_sim, each operation is
// given as a ratio to the loopback stop-and-wait limit measured just before
// it. The two paths take turns, and window_vs_core is the median of the
// window's time over the core's of the same turn: the cost of the window.
//
// Beside them, the status window's path: a report of the open router from
// its datagram through the relay and Qt's queue to the window's hand-over,
// the memory an hour of reports leaves behind, and a burst of reports that
// becomes one hand-over.
//
// Run from a release build; it binds port 1532, so nothing else may use it.
// Without a display it uses Qt's offscreen platform.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/application.h"
#include "app/main_window.h"
#include "bench_support.h"
#include "config/record_list.h"
#include "config/text.h"
#include "dialogs/firmware_progress_dialog.h"
#include "session/monitor_texts.h"
#include "session/router_session.h"
#include "sim/firmware.h"
#include "sim/simulator.h"
#include "widgets/message_box.h"
#include "widgets/session_relay.h"

namespace {

using namespace kaldex;
using namespace kaldex::bench;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr Ipv4Value kWorkstation = 0x7F000001u;
constexpr Ipv4Value kRouter = 0x7F000903u;  // 127.0.9.3
constexpr std::uint64_t kBlocks = 787;
constexpr std::uint64_t kFirmwareRoundTrips = 1 + 1 + kBlocks + 1;
constexpr std::uint64_t kFirmwareDatagrams = 2 * kFirmwareRoundTrips - 1;

fs::path g_dir;

// Answers the settings dialog with the script, runs the progress window
// until the window closes it (as exec() would), and cancels anything else.
class BenchRunner final : public DialogRunner {
public:
    int Run(QDialog& dialog) override {
        dialog.show();
        const bool settingsDialog = dialog.objectName() == QLatin1String("RouterSettingsDialog");
        if (settingsDialog && settings) settings(dialog);
        if (dialog.objectName() == QLatin1String("FirmwareProgressDialog")) {
            if (modal) modal(dialog);
            return dialog.result();
        }
        if (dialog.isVisible()) dialog.reject();
        if (settingsDialog && settingsDone) settingsDone();
        return dialog.result();
    }
    std::function<void(QDialog&)> settings;
    std::function<void()> settingsDone;
    std::function<void(QDialog&)> modal;  // runs the progress window
};

struct Rig {
    Rig() {
        sim::SimulatorOptions options;
        sim::RouterFlash router;
        router.name = "Bench";
        router.hardware = {0x00, 0x80, 0x12, 0x99, 0x00, 0x02};
        router.address = kRouter;
        router.firmware = "4.12";
        options.routers = {router};
        options.timing.resetToLoader = 0;
        options.timing.restart = 0;
        simulator = std::make_unique<sim::Simulator>(options);
        std::string error;
        if (!simulator->Start(error)) {
            std::fprintf(stderr, "bench_window: %s\n", error.c_str());
            std::exit(1);
        }
        AppSettings settings;
        settings.localAddress = kWorkstation;
        settings.netmask = 0xFF000000u;
        settings.firmwareDirectory = g_dir.string();
        // The program's own socket and Qt's loop.
        app = std::make_unique<Application>(Application::Parts{nullptr, nullptr, &runner, settings});
        if (app->Start() != 0) std::exit(1);
        session = &app->Session();
        window = &app->Window();
        session->SetBackupDirectory((g_dir / "backups").string());
        SetMessageBoxHook([this](const MessageBoxCall& call) {
            messages.push_back(call.text.toStdString());
            return QMessageBox::Ok;
        });
        simulator->Watch(app->Loop());
        window->show();
        if (!Pump([this] { return window->Scanning(); }, 2s) || !Pump([this] { return !window->Scanning(); }, 10s) ||
            !session->Started() || session->Routers().Count() != 1) {
            std::fprintf(stderr, "bench_window: the scan did not find the router (port 1532 taken?)\n");
            std::exit(1);
        }
    }
    ~Rig() {
        SetMessageBoxHook(nullptr);
        app.reset();  // frees the router
    }

    // Runs Qt's events and the simulator's timers until done() holds.
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        const auto end = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() >= end) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            simulator->Poll(0ms);
        }
        return true;
    }
    void Settle() {
        const auto end = Clock::now() + 1ms;
        Pump([&] { return Clock::now() >= end; });
    }
    std::uint64_t Datagrams() const { return simulator->Traffic().received + simulator->Traffic().sent; }
    QPushButton* Button(const char* name) const { return window->findChild<QPushButton*>(name); }

    // A log-in and log-out through the window, as a user would have between
    // two downloads (it also starts the tool's sequence numbers afresh); then
    // the router is put into its loader and its row shows it without an
    // address, as a rescan would.
    bool PrepareLoader() {
        RouterEntry* entry = session->Routers().At(1);
        entry->addressText = "127.0.9.3";
        window->findChild<QListWidget*>("routerList")->setCurrentRow(0);
        Button("loginButton")->click();
        if (!Pump([this] { return window->LoggedIn(); }, 5s)) return false;
        Button("logoutButton")->click();
        Settle();
        simulator->RouterAt(0).EnterLoader();
        entry->addressText.clear();
        Settle();
        return messages.empty();
    }

    sim::Router& Router() { return simulator->RouterAt(0); }

    // Declared first: the application's loop watches its sockets and goes before it.
    std::unique_ptr<sim::Simulator> simulator;
    BenchRunner runner;
    std::unique_ptr<Application> app;
    // The application's.
    RouterSession* session = nullptr;
    MainWindow* window = nullptr;
    std::vector<std::string> messages;
    std::uint64_t datagrams = 0;  // of the last download
};

std::unique_ptr<Rig> g_rig;

Rig& TheRig() {
    if (!g_rig) g_rig = std::make_unique<Rig>();
    return *g_rig;
}

// The session's download to the router in its loader, opened without a
// log-in; the seconds it took, or none when it failed.
std::optional<double> CoreDownload(Rig& rig, Samples& samples) {
    RouterSession& session = *rig.session;
    bool replaced = false;
    const Subscription subscription = session.Subscribe([&](const SessionEvent& event) {
        if (event.kind == SessionEventKind::RouterReplaced) replaced = true;
    });
    session.LogIn(1);  // no address: opened without the protocol, nothing sent
    rig.Settle();
    RouterSettings settings = session.State().configuration.settings;
    CopyText(settings.address, "127.0.9.3");
    CopyText(settings.netmask, "255.0.0.0");
    CopyText(settings.phoneNumber, "0");
    CopyText(settings.firmwareVersion, "5.01");
    settings.dChannel = kDChannelDss1;
    samples.MeasureRoundTrip();
    const std::uint64_t before = rig.Datagrams();
    const auto start = Clock::now();
    if (session.ApplyRouterSettings(settings) != ApplyOutcome::DownloadStarted ||
        !rig.Pump([&] { return replaced || !rig.messages.empty(); }) || !replaced)
        return std::nullopt;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rig.Settle();
    rig.datagrams = rig.Datagrams() - before;
    return seconds;
}

// The same through the window: log-in without protocol, "&Router", the
// settings dialog's OK. The clock starts when the settings dialog has ended
// (the window then applies the settings, which starts the download) and
// stops when the window has closed the progress window.
std::optional<double> WindowDownload(Rig& rig, Samples& samples) {
    Clock::time_point start;
    Clock::time_point end;
    std::uint64_t before = 0;
    rig.runner.settings = [&](QDialog& dialog) {
        dialog.findChild<QLineEdit*>("addressEdit")->setText("127.0.9.3");
        dialog.findChild<QLineEdit*>("netmaskEdit")->setText("255.0.0.0");
        dialog.findChild<QLineEdit*>("phoneEdit")->setText("0");
        dialog.findChild<QPushButton*>("okButton")->click();
    };
    rig.runner.settingsDone = [&] {
        samples.MeasureRoundTrip();
        before = rig.Datagrams();
        start = Clock::now();
    };
    rig.runner.modal = [&](QDialog& progress) {
        rig.Pump([&] { return !progress.isVisible() || !rig.messages.empty(); });
        end = Clock::now();
    };
    rig.Button("loginButton")->click();
    const bool open = rig.Pump([&] { return rig.window->LoggedIn(); }, 5s);
    if (open) rig.Button("routerButton")->click();
    rig.runner.settings = nullptr;
    rig.runner.settingsDone = nullptr;
    rig.runner.modal = nullptr;
    if (!open || end == Clock::time_point() || rig.window->Progress() != nullptr || !rig.messages.empty())
        return std::nullopt;
    rig.Settle();
    if (rig.window->LoggedIn()) return std::nullopt;
    rig.datagrams = rig.Datagrams() - before;
    return std::chrono::duration<double>(end - start).count();
}

// The two paths in turn, so that both see the same state of the machine.
// The time shown is the window's; window_vs_core is the median of the
// window's time over the core's of the same iteration.
void BM_FirmwareDownloadWindowAndCore(benchmark::State& state) {
    Rig& rig = TheRig();
    Samples core(kFirmwareRoundTrips, kFirmwareDatagrams);
    Samples window(kFirmwareRoundTrips, kFirmwareDatagrams);
    std::vector<double> pairs;
    for (auto _ : state) {
        if (!rig.PrepareLoader()) {
            state.SkipWithError("preparing the loader failed");
            break;
        }
        const std::optional<double> coreSeconds = CoreDownload(rig, core);
        if (!coreSeconds) {
            state.SkipWithError("the core's download failed");
            break;
        }
        if (!core.Add(state, *coreSeconds, rig.datagrams) || !rig.PrepareLoader()) break;
        const std::optional<double> windowSeconds = WindowDownload(rig, window);
        if (!windowSeconds) {
            state.SkipWithError(rig.messages.empty() ? "the window's download failed" : rig.messages.front().c_str());
            break;
        }
        // The window's time is the iteration's.
        if (!window.Add(state, *windowSeconds, rig.datagrams)) break;
        pairs.push_back(*windowSeconds / *coreSeconds);
    }
    core.Report(state, "core_");
    window.Report(state, "window_");
    state.counters["window_vs_core"] = Median(pairs);
}
BENCHMARK(BM_FirmwareDownloadWindowAndCore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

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
    // Nothing here looks up names.
    void WatchDescriptor(int, unsigned, ReadyFn) override {}
    TimerId StartTimer(std::chrono::milliseconds, std::function<void()>) override { return ++timers; }
    void CancelTimer(TimerId) override {}
    std::function<void()> readable;
    TimerId timers = 0;
};

constexpr Ipv4Value kStatusRouter = 0x0A000005u;

// A session logged in to a router without tables, with status monitoring on
// and the relay handing the reports to a receiver that does what the status
// window does with them.
struct StatusRig {
    StatusRig() {
        AppSettings settings;
        settings.localAddress = 0x0A000001u;
        settings.netmask = 0xFFFFFF00u;
        settings.firmwareDirectory = std::filesystem::temp_directory_path().string();
        session = std::make_unique<RouterSession>(socket, loop, settings);
        relay = std::make_unique<SessionRelay>(*session);
        session->StartScan();
        session->LogIn(session->AddRouter(kStatusRouter));
        Acknowledge();
        Deliver(Frame(0x3001, 0, std::vector<std::uint8_t>(8, 0)));  // OpenAccepted, empty tables
        reports = relay->Receive({SessionEventKind::LineStatus}, [this](const SessionEvent& e) {
            for (const ChannelStatus& c : e.lineStatus.channel) benchmark::DoNotOptimize(ViewOfChannel(c));
            benchmark::DoNotOptimize(MayDial(e.lineStatus));
            ++shown;
        });
        session->StartStatus();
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
        socket.from = kStatusRouter;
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
    // The calls the relay posted, as Qt's loop would run them.
    static void RunQueue() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }

    HandFedSocket socket;
    HandFedLoop loop;
    std::unique_ptr<RouterSession> session;
    std::unique_ptr<SessionRelay> relay;
    Subscription reports;
    std::uint64_t shown = 0;
};

// One status report from its datagram through Qt's queue to the window's
// hand-over, and the memory an hour of them (one a second) leaves behind.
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
    std::uint64_t handedOver = 0;
    for (auto _ : state) {
        const std::uint64_t before = rig.shown;
        for (int i = 0; i < 1000; ++i) rig.Report(++second);
        rig.RunQueue();
        handedOver = rig.shown - before;
    }
    if (handedOver != 1) state.SkipWithError("the hand-overs piled up");
    state.counters["handed_over_after_1000"] = static_cast<double>(handedOver);
}
BENCHMARK(BM_StatusBurstCollapses);

// The offscreen platform says at every log-in that it cannot grab the mouse.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtDebugMsg || text.contains(QLatin1String("does not support"))) return;
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(QuietMessages);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    InitialiseRecordLists();
    if (!Probe().Open()) {
        std::fprintf(stderr, "bench_window: loopback sockets unavailable\n");
        return 1;
    }
    g_dir = fs::temp_directory_path() / ("kaldex-bench-window-" + std::to_string(::getpid()));
    fs::create_directories(g_dir);
    sim::FirmwareRecipe recipe;
    recipe.version = "5.01";
    std::string error;
    if (!sim::WriteFirmwareFile(g_dir / sim::FirmwareFileName(recipe), recipe, error)) {
        std::fprintf(stderr, "bench_window: %s\n", error.c_str());
        return 1;
    }
    std::printf("loopback round trip of a 6-byte datagram pair (median): %.2f us\n", Probe().SteadyRoundTrip() * 1e6);
    TheRig();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_rig.reset();
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return 0;
}
