// velmond-sim: simulated VELMOND routers on this host's loopback addresses.
//
//   velmond-sim [--state DIR] [--address A]... [--routers N] [--broadcast ADDR] [--loss P]
//               [--duplicate P] [--delay MS] [--seed N] [--flash-fail]
//               [--no-ack] [--incoming-calls] [--no-overview A]... [--outstanding N]
//               [--log FILE|-]
//   velmond-sim make-firmware --version V --dchannel dss1|1tr6 --out FILE [--size N]
//   velmond-sim --version

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "kaldex/version.h"
#include "sim/firmware.h"
#include "sim/simulator.h"

namespace {

using namespace kaldex::sim;

// Written only by OnStopSignal and read only by the poll loop in main. A volatile
// std::sig_atomic_t is the type a signal handler may portably write.
volatile std::sig_atomic_t stopRequested = 0;

// Only raises the flag. The loop in main sees it after the current Poll returns, and Stop then
// runs outside the handler.
extern "C" void OnStopSignal(int) { stopRequested = 1; }

// Throws CLI::ValidationError so that main can turn any malformed address into one message and
// exit code 2. --broadcast has no option check of its own, so a bad broadcast value is first
// rejected here.
Address ParseOrThrow(const std::string& text) {
    Address a = 0;
    if (!ParseAddress(text, a)) throw CLI::ValidationError("not a dotted address: " + text);
    return a;
}

// Any --dchannel other than "dss1" selects 1TR6; the option check lets only "dss1" and "1tr6"
// through. On success the path actually written is printed to standard output, and the return
// value is the process exit code.
int MakeFirmware(const std::string& version, const std::string& dchannel, const std::string& out, std::size_t size) {
    FirmwareRecipe recipe;
    recipe.version = version;
    recipe.dss1 = dchannel == "dss1";
    recipe.size = size;
    std::filesystem::path file = out;
    std::error_code ec;
    // When --out names an existing directory, the recipe supplies the file name inside it. If the
    // check fails, ec takes the error, no exception is thrown, and --out is used as the file path.
    if (std::filesystem::is_directory(file, ec)) file /= FirmwareFileName(recipe);
    std::string error;
    if (!WriteFirmwareFile(file, recipe, error)) {
        std::cerr << "velmond-sim: " << error << "\n";
        return 1;
    }
    std::cout << file.string() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Simulated VELMOND ip/ipx routers on loopback addresses, port 1532."};
    // Without a subcommand the simulator runs; with make-firmware, main writes the image and
    // returns before any router exists.
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", std::string("velmond-sim ") + kaldex::kVersion, "Print the version and exit");

    std::string state;
    std::vector<std::string> addresses;
    std::string broadcast = Dotted(kDefaultBroadcast);
    double loss = 0.0;
    double duplicate = 0.0;
    int delay = 0;
    std::uint32_t seed = 1;
    bool flashFail = false;
    bool noAck = false;
    bool incomingCalls = false;
    std::vector<std::string> overviewSilent;
    int outstanding = 0;
    std::string logTarget;
    app.add_option("--state", state,
                   "State directory, one JSON file per router (default: " + DefaultStateDirectory().string() + ")");
    app.add_option("--address", addresses, "Address of router i (repeatable); extra ones add routers")
        ->check([](const std::string& s) {
            Address a = 0;
            return ParseAddress(s, a) ? std::string() : "not a dotted address: " + s;
        });
    // Stays 0 when --routers is absent; the range check applies only to a given value.
    std::size_t routerCount = 0;
    app.add_option("--routers", routerCount,
                   "At least N routers: blank ones at consecutive loopback addresses after the highest in use")
        ->check(CLI::Range(1, 65535));
    app.add_option("--broadcast", broadcast, "Broadcast address to hear scans on")->capture_default_str();
    app.add_option("--loss", loss, "Rate of datagrams lost, both ways")->check(CLI::Range(0.0, 1.0));
    app.add_option("--duplicate", duplicate, "Rate of datagrams duplicated, both ways")->check(CLI::Range(0.0, 1.0));
    app.add_option("--delay", delay, "Milliseconds added to every datagram the routers send")
        ->check(CLI::Range(0, 60000));
    app.add_option("--seed", seed, "Seed of the fault decisions")->capture_default_str();
    app.add_flag("--flash-fail", flashFail, "Flash writes fail with result 12");
    app.add_flag("--no-ack", noAck, "Numbered requests are neither acknowledged nor executed");
    app.add_flag("--incoming-calls", incomingCalls, "Partners call in now and then");
    app.add_option("--no-overview", overviewSilent,
                   "The router at this address does not answer overview queries (repeatable)")
        ->check([](const std::string& s) {
            Address a = 0;
            return ParseAddress(s, a) ? std::string() : "not a dotted address: " + s;
        });
    // Stays 0 when the option is absent, and is passed on as 0 through options.outstanding.
    app.add_option("--outstanding", outstanding,
                   "Every router keeps up to N numbered replies outstanding, each repeated on its own timer "
                   "until acknowledged (1: only the newest, given up at the next request; default: as each "
                   "state file says, else 1)")
        ->check(CLI::Range(1, kMaxOutstanding));
    app.add_option("--log", logTarget, "Traffic log, one line per datagram (- for standard output)");

    CLI::App* make = app.add_subcommand("make-firmware", "Write a valid firmware image");
    std::string version;
    std::string dchannel;
    std::string out;
    std::size_t size = kImageMinSize;
    make->add_option("--version", version, "Firmware version, e.g. 4.12")->required();
    make->add_option("--dchannel", dchannel, "D-channel protocol")->required()->check(CLI::IsMember({"dss1", "1tr6"}));
    make->add_option("--out", out, "Image file, or a directory for fw_<dchannel>.<version>")->required();
    make->add_option("--size", size, "Image size in bytes")->capture_default_str();

    // On a parse error, --help or --version, this macro returns from main with CLI11's exit code.
    CLI11_PARSE(app, argc, argv);

    // Returns before options are built and before signal handlers are installed.
    if (*make) return MakeFirmware(version, dchannel, out, size);

    SimulatorOptions options;
    options.stateDirectory = state.empty() ? DefaultStateDirectory() : std::filesystem::path(state);
    try {
        // Kept in command-line order, because the help text ties the i-th --address to router i.
        for (const std::string& a : addresses) options.addresses.push_back(ParseOrThrow(a));
        for (const std::string& a : overviewSilent) options.overviewSilent.push_back(ParseOrThrow(a));
        options.broadcast = ParseOrThrow(broadcast);
    } catch (const CLI::ValidationError& e) {
        std::cerr << "velmond-sim: " << e.what() << "\n";
        return 2;
    }
    options.routerCount = routerCount;
    options.network.loss = loss;
    options.network.duplicate = duplicate;
    options.network.delayMs = delay;
    options.network.seed = seed;
    options.faults.flashFail = flashFail;
    options.faults.noAck = noAck;
    options.faults.incomingCalls = incomingCalls;
    options.outstanding = outstanding;
    // Owns the log stream while options.trafficLog only points at it. It is declared before the
    // simulator, so it is destroyed after it.
    std::unique_ptr<std::ofstream> logFile;
    if (logTarget == "-") {
        options.trafficLog = &std::cout;
    } else if (!logTarget.empty()) {
        // Opened for appending, so lines from earlier runs stay in the file.
        logFile = std::make_unique<std::ofstream>(logTarget, std::ios::app);
        if (!*logFile) {
            std::cerr << "velmond-sim: cannot write the log " << logTarget << "\n";
            return 2;
        }
        options.trafficLog = logFile.get();
    }

    // Value-initialised, so sa_flags is 0; one handler serves both SIGINT and SIGTERM.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // With SIGPIPE ignored, writing to a closed pipe on standard output (as with --log -) makes
    // the write fail instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    Simulator simulator(options);
    std::string error;
    // The simulator's error text is printed and the process exits with 1, before the ready line.
    if (!simulator.Start(error)) {
        std::cerr << "velmond-sim: " << error << "\n";
        return 1;
    }
    std::cout << "velmond-sim: state in " << options.stateDirectory.string() << "\n";
    // One line per router: bound address, hardware address and name (the name converted from 8-bit
    // to UTF-8). Markers are added only for settings that differ from the plain case.
    for (std::size_t i = 0; i < simulator.RouterCount(); ++i) {
        const Router& r = simulator.RouterAt(i);
        const RouterFlash& f = r.Flash();
        std::cout << "  " << Dotted(r.BoundAddress()) << "  " << HardwareText(f.hardware) << "  "
                  << Latin1ToUtf8(f.name) << (f.password.empty() ? "" : "  (password)")
                  << (f.exclusive != 0 ? "  (reserved for " + Dotted(f.exclusive) + ")" : "")
                  << (r.AnswersOverview() ? "" : "  (silent on overview queries)")
                  << (r.Outstanding() > 1 ? "  (" + std::to_string(r.Outstanding()) + " replies outstanding)" : "")
                  << "\n";
    }
    // std::endl flushes, so a script waiting on standard output sees the ready line at once.
    std::cout << "velmond-sim: ready, " << simulator.RouterCount() << " routers" << std::endl;

    // A signal between the check and poll() is seen at the next wake-up at the latest.
    while (stopRequested == 0) simulator.Poll(std::chrono::milliseconds(250));
    // Runs in normal context after the loop has seen the flag, never inside the signal handler.
    simulator.Stop();
    std::cerr << "velmond-sim: stopped\n";
    return 0;
}
