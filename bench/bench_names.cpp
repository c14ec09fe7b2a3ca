// The main window with name resolution on and a name server that never
// answers: how long its event loop is held up at the longest while it
// starts, scans and logs in. The routers are velmond-sim's on loopback, run
// on a thread of their own so that their work is not counted; the window
// runs on Qt's loop with the system's resolver (c-ares) pointed at a UDP
// socket of this process that is never read.
//
// A timer every 2 ms marks the loop's turns; a stall is the longest gap
// between two of them. Each iteration builds the application afresh:
//
//   startup_stall_ms  Application::Start and the window shown, until its
//                     scan runs
//   scan_stall_ms     the scan, until its end has been shown (routers_listed:
//                     the rows then, each with its address)
//   login_stall_ms    "A&nmelden" on the router with four targets until the
//                     configuration has been read (every target host asks
//                     for its name)
//   rescan_stall_ms   "Neu suchen" after the log-out
//
// Goal: each below 200 ms. Run from a release build; it binds port 1532.
// Without a display it uses Qt's offscreen platform.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/application.h"
#include "app/main_window.h"
#include "bench_support.h"
#include "config/record_list.h"
#include "sim/demo_routers.h"
#include "sim/simulator.h"
#include "widgets/message_box.h"

namespace {

using namespace kaldex;
using namespace kaldex::bench;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kRouters = 10;

// Four demo routers and six blank ones on 127.0.12.2 and up, polled on a thread.
class SimulatorThread {
public:
    bool Start() {
        sim::SimulatorOptions options;
        options.routers = sim::DemoRouters();
        for (int i = 0; i < kRouters; ++i) options.addresses.push_back(0x7F000C02u + static_cast<Ipv4Value>(i));
        options.broadcast = 0x7FFFFFFFu;
        simulator_ = std::make_unique<sim::Simulator>(options);
        std::string error;
        if (!simulator_->Start(error)) {
            std::fprintf(stderr, "bench_names: %s\n", error.c_str());
            return false;
        }
        thread_ = std::thread([this] {
            while (!stop_) simulator_->Poll(10ms);
        });
        return true;
    }
    ~SimulatorThread() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::unique_ptr<sim::Simulator> simulator_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A name server that never answers: a bound socket nobody reads.
int g_silentServer = -1;
std::string g_silentSpec;
fs::path g_dir;

bool OpenSilentServer() {
    g_silentServer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (g_silentServer < 0 || ::bind(g_silentServer, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(g_silentServer, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        return false;
    g_silentSpec = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    return true;
}

// The longest gap between two turns of the loop since the last Take().
class StallMeter {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] { longest_ = std::max(longest_, since_.restart()); });
        since_.start();
        timer_.start();
    }
    qint64 Take() {
        const qint64 longest = std::max(longest_, since_.elapsed());
        longest_ = 0;
        return longest;
    }

private:
    QTimer timer_;
    QElapsedTimer since_;
    qint64 longest_ = 0;
};

class AnswerNothing final : public DialogRunner {
public:
    int Run(QDialog& dialog) override { return dialog.result(); }
};

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count()) return false;
        QEventLoop wait;
        QTimer::singleShot(1, &wait, &QEventLoop::quit);
        wait.exec();
    }
    return true;
}

void BM_WindowStallsWithASilentNameServer(benchmark::State& state) {
    AnswerNothing runner;
    double startup = 0, scan = 0, login = 0, rescan = 0, listed = kRouters;
    for (auto _ : state) {
        const auto start = Clock::now();
        StallMeter meter;
        AppSettings settings;
        settings.localAddress = 0x7F000001u;
        settings.netmask = 0xFF000000u;
        settings.nameResolve = true;
        settings.firmwareDirectory = g_dir.string();
        SetNameResolution(true);
        auto app = std::make_unique<Application>(Application::Parts{nullptr, nullptr, &runner, settings});
        if (app->Start() != 0) {
            state.SkipWithError("the application did not start");
            break;
        }
        MainWindow& window = app->Window();
        window.show();
        auto* list = window.findChild<QListWidget*>("routerList");
        auto* loginButton = window.findChild<QPushButton*>("loginButton");
        if (!RunUntil([&] { return window.Scanning(); }, 2s)) {
            state.SkipWithError("no scan");
            break;
        }
        startup = std::max(startup, static_cast<double>(meter.Take()));

        if (!RunUntil([&] { return !window.Scanning(); }, 10s)) {
            state.SkipWithError("the scan did not end");
            break;
        }
        scan = std::max(scan, static_cast<double>(meter.Take()));
        listed = std::min(listed, static_cast<double>(list->count()));

        // Hamburg, the first demo router: no password, four targets.
        const QList<QListWidgetItem*> hamburg = list->findItems(QStringLiteral("00-80-12-4e-00-01"), Qt::MatchContains);
        if (hamburg.size() != 1) {
            state.SkipWithError("Hamburg is not listed");
            break;
        }
        list->setCurrentItem(hamburg.first());
        loginButton->click();
        if (!RunUntil([&] { return window.LoggedIn() && !app->Session().Busy(); }, 10s)) {
            state.SkipWithError("the log-in did not end");
            break;
        }
        login = std::max(login, static_cast<double>(meter.Take()));

        window.findChild<QPushButton*>("logoutButton")->click();
        window.findChild<QAction*>("rescanAction")->trigger();
        if (!RunUntil([&] { return !window.Scanning(); }, 10s)) {
            state.SkipWithError("the rescan did not end");
            break;
        }
        rescan = std::max(rescan, static_cast<double>(meter.Take()));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        app.reset();
        SetNameResolution(false);
        // The next iteration's router must not find itself held by this one.
        RunUntil([] { return false; }, 200ms);
    }
    state.counters["startup_stall_ms"] = startup;
    state.counters["scan_stall_ms"] = scan;
    state.counters["login_stall_ms"] = login;
    state.counters["rescan_stall_ms"] = rescan;
    state.counters["routers_listed"] = listed;
}
BENCHMARK(BM_WindowStallsWithASilentNameServer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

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
    SetMessageBoxHook([](const MessageBoxCall&) { return QMessageBox::Ok; });
    if (!OpenSilentServer()) {
        std::fprintf(stderr, "bench_names: no loopback socket for the name server\n");
        return 1;
    }
    ::setenv("KALDEX_NAME_SERVERS", g_silentSpec.c_str(), 1);
    g_dir = fs::temp_directory_path() / ("kaldex-bench-names-" + std::to_string(::getpid()));
    fs::create_directories(g_dir);
    int status = 0;
    {
        SimulatorThread simulator;
        if (simulator.Start()) {
            benchmark::RunSpecifiedBenchmarks();
        } else {
            status = 1;
        }
    }
    benchmark::Shutdown();
    SetMessageBoxHook(nullptr);
    ::close(g_silentServer);
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return status;
}
