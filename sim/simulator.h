#pragma once
// Any number of simulated routers in one process, each on its own loopback
// address at port 1532, plus one socket on the broadcast address that hears
// the workstation's scans and loader starts. Everything runs on the caller's
// thread: Poll() waits for datagrams or the next millisecond timer and
// handles what is due.
//
// In-process use next to the tool's core: Watch() hands our sockets to the
// tool's event loop, so that one poll() serves both sides; the caller then
// calls Poll(0ms) between the loop's slices to run our timers
// (TimeToNextTimer() says how long a slice may be).
//
// The network between routers and workstations can be made imperfect:
// datagrams lost or duplicated (either way) with given rates, and delayed on
// the way out (in order). Decisions come from a generator seeded with
// `seed`, so that a run can be repeated. The traffic log gets one line per
// datagram:
//
//   <seconds> <direction> <router> <peer> <command> <sequence> <length> <hex>
//
// direction: in, out, drop-in, drop-out, dup-in, dup-out; router: the local
// address ("broadcast" for the broadcast socket); hex: the whole datagram.
// Lines starting with "#" are notes of the routers ("# 127.0.0.2 in the loader").

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sim/router.h"
#include "sim/state_store.h"
#include "transport/event_loop.h"

namespace kaldex::sim {

inline constexpr std::uint16_t kProtocolPort = 1532;
inline constexpr Address kDefaultBroadcast = 0x7FFFFFFFu;     // 127.255.255.255
inline constexpr Address kFirstDefaultAddress = 0x7F000002u;  // 127.0.0.2

struct NetworkFaults {
    double loss = 0.0;       // per datagram, both ways
    double duplicate = 0.0;  // per datagram, both ways
    int delayMs = 0;         // every datagram the routers send
    std::uint32_t seed = 1;
};

// Datagrams the routers have read from their sockets and written to them.
struct TrafficCounts {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
};

struct SimulatorOptions {
    // Where the flash files live. Empty: the routers below, kept in memory only.
    std::filesystem::path stateDirectory;
    std::vector<RouterFlash> routers;  // without a state directory; empty: the demo set
    // Router i serves at addresses[i]; more addresses than routers add blank routers.
    std::vector<Address> addresses;
    // At least this many routers: blank ones are added at consecutive
    // loopback addresses after the highest one in use (skipping those that
    // end in .0 or .255).
    std::size_t routerCount = 0;
    Address broadcast = kDefaultBroadcast;
    std::uint16_t port = kProtocolPort;
    NetworkFaults network;
    RouterFaults faults;
    // The routers at these addresses do not answer overview queries.
    std::vector<Address> overviewSilent;
    // Numbered replies every router keeps outstanding; 0: as each state file says.
    int outstanding = 0;
    RouterTiming timing;
    std::ostream* trafficLog = nullptr;
    std::ostream* errors = nullptr;  // problems worth a person's attention (default std::cerr)
    int flushDelayMs = 200;          // flash files are written this long after a change
};

class SimSocket;

class Simulator final : private RouterHost {
public:
    explicit Simulator(SimulatorOptions options);
    ~Simulator() override;
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Loads (or creates) the state and binds every socket. False with a message.
    bool Start(std::string& error);
    // Writes pending flash changes and closes the sockets.
    void Stop();

    std::size_t RouterCount() const { return routers_.size(); }
    Router& RouterAt(std::size_t index) { return *routers_[index]->router; }
    std::filesystem::path RouterFileOf(std::size_t index) const { return routers_[index]->file; }

    // Waits up to the timeout for a datagram or a timer, then handles all that is due.
    void Poll(std::chrono::milliseconds timeout);
    void RunFor(std::chrono::milliseconds duration);
    // Lets another loop wait on our sockets (also on those opened later).
    // The loop must not outlive this simulator.
    void Watch(EventLoop& loop);
    // Time until the next timer is due (capped at one second).
    std::chrono::milliseconds TimeToNextTimer() const;

    NetworkFaults& Network() { return options_.network; }
    const TrafficCounts& Traffic() const { return traffic_; }
    RouterFaults& Faults() override { return options_.faults; }
    // Writes every changed flash file now.
    void Flush();

private:
    struct Slot {
        std::unique_ptr<Router> router;
        std::filesystem::path file;
        SimSocket* socket = nullptr;
        bool dirty = false;
    };

    // RouterHost.
    void Send(Router& from, Address to, std::span<const std::uint8_t> datagram) override;
    TimerId Schedule(int milliseconds, std::function<void()> function) override;
    void Cancel(TimerId id) override;
    std::int64_t NowMs() override;
    bool Move(Router& router, Address to) override;
    void Store(Router& router) override;
    void Note(Router& router, const std::string& text) override;
    std::uint32_t Random() override { return line_(); }
    const RouterTiming& Timing() override { return options_.timing; }

    SimSocket* OpenSocket(Address address, std::string& error);
    void Readable(SimSocket& socket);
    void Deliver(SimSocket& socket, Address source, const std::uint8_t* data, std::size_t length);
    void Transmit(Router& from, Address to, std::span<const std::uint8_t> datagram, const char* direction);
    void RunDueTimers();
    Slot* SlotOf(const Router& router);
    bool Chance(double rate);
    // local: the socket's address (the broadcast address for the broadcast socket).
    void Log(const char* direction, Address local, Address peer, const std::uint8_t* data, std::size_t length);
    std::ostream& Errors() { return options_.errors != nullptr ? *options_.errors : DefaultErrors(); }
    static std::ostream& DefaultErrors();

    SimulatorOptions options_;
    std::vector<std::unique_ptr<Slot>> routers_;
    // Sockets are kept until the end (closed ones too), so that a loop that
    // watches them never holds a dangling one.
    std::vector<std::unique_ptr<SimSocket>> sockets_;
    SimSocket* broadcast_ = nullptr;
    EventLoop* watcher_ = nullptr;

    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    TimerId nextTimer_ = 1;
    std::map<std::pair<std::int64_t, TimerId>, std::function<void()>> timers_;
    std::map<TimerId, std::int64_t> timerDue_;
    TimerId flushTimer_ = 0;

    std::mt19937 network_;
    std::mt19937 line_;
    TrafficCounts traffic_;
    bool started_ = false;
};

}  // namespace kaldex::sim
