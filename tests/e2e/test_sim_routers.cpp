// The tool's core against velmond-sim over real UDP on loopback: the tool on
// 0.0.0.0:1532 (workstation 127.0.0.1, scan address 127.255.255.255), the
// simulated routers on 127.0.7.2 onward (away from the demo's addresses),
// both driven from one thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <streambuf>

#include "config/router_configuration.h"
#include "config/text.h"
#include "protocol/protocol.h"
#include "sim/firmware.h"
#include "sim/simulator.h"
#include "transport/posix_socket.h"

namespace kaldex::sim {
// Readable failures for the router's table entries.
void PrintTo(const Route& r, std::ostream* os) {
    *os << Dotted(r.match) << "/" << Dotted(r.netmask) << " via " << Dotted(r.gateway);
}
// Spells out every field of a filter rule, as the Route printer above does, so a failed comparison
// of whole filter tables shows which entry and field differ.
void PrintTo(const Filter& f, std::ostream* os) {
    *os << Dotted(f.sendMatch) << "/" << Dotted(f.sendMask) << " -> " << Dotted(f.receiveMatch) << "/"
        << Dotted(f.receiveMask) << " protocol " << int(f.protocol) << " port " << f.port << " action "
        << int(f.action);
}
}  // namespace kaldex::sim

namespace kaldex {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The tool's own address: a router reports it as holder while the tool is logged in and 0 once it
// has logged out.
constexpr Ipv4Value kWorkstation = 0x7F000001u;       // 127.0.0.1
constexpr Ipv4Value kScanAddress = 0x7FFFFFFFu;       // 127.255.255.255
// The address of the second socket that holds kBusy in the log-in test; the refusal names it as
// the holder.
constexpr Ipv4Value kOtherWorkstation = 0x7F000732u;  // 127.0.7.50

// The routers of every test, one per concern so that no test sees another's changes.
enum RouterIndex : std::size_t {
    kOpen,      // no password; written and read back
    kPassword,  // "geheim"
    kBusy,      // held by another workstation during its test
    kFull,      // 30 targets, 64 routes, 64 filters
    kLine,      // calls, status and accounting
    kFirmware,  // reloaded with new firmware at a new address
    kLossy,     // read under datagram loss
    kReserved,  // reserved for 192.168.1.20
    kGaps,      // 64 route and 64 filter slots, one of each empty
    // Counts the routers above, nine in all; SetUp writes exactly this many router files and
    // checks that the simulator loaded the same number.
    kRouterCount,
};

Ipv4Value AddressOf(std::size_t index) { return 0x7F000702u + static_cast<Ipv4Value>(index); }
// Lies outside that range, so after the download only the reloaded router can answer there.
constexpr Ipv4Value kFirmwareNewAddress = 0x7F000740u;  // 127.0.7.64

// Starts from the first demo router, keeps its other settings and fills every table to its limit,
// which the log-in tests expect as 30 targets, 64 routes and 64 filter rules.
sim::RouterFlash FullRouter() {
    sim::RouterFlash f = sim::DemoRouters()[0];
    f.name = "Voll";
    f.targets.clear();
    f.routes.clear();
    f.filters.clear();
    for (std::uint32_t i = 0; i < sim::kTargetLimit; ++i) {
        sim::Target t;
        // Each target gets its own partner: i = 2 gives 0x0A000201, shown as 10.0.2.1.
        t.partner = 0x0A000001u + (i << 8);
        // i = 0 gives "0401234100"; the number part stays three digits for every target, so all
        // phone numbers have one length.
        t.phone = "0401234" + std::to_string(100 + i);
        // Odd targets are X.75 and get the block parameters below; even ones are PPP and keep the
        // Target defaults.
        t.layer2Type = i % 2 ? sim::kX75 : sim::kPpp;
        if (i % 2) {
            t.blocksize = 1500;
            t.addrA = 3;
            t.addrB = 1;
            t.modulo = 8;
            t.windowsize = 7;
        }
        t.layer3Type = i % 2 ? sim::kT70nl : sim::kPpp;
        t.layer3[12] = 8;
        t.timeout = static_cast<std::uint16_t>(30 + i);
        // Every third, fourth and fifth target sets one of these flags, so target 0 has all three
        // and the read test meets both values of each flag.
        t.manualOnly = i % 3 == 0;
        t.bundling = i % 4 == 0;
        t.compression = i % 5 == 0;
        // User name and password are separated by a NUL byte inside the string; the read test
        // expects the tool to present this as "user<i>/pw<i>".
        t.senderPassword = std::string("user") + std::to_string(i) + '\0' + "pw" + std::to_string(i);
        f.targets.emplace_back(t);
    }
    // The i << 8 term makes each route distinct, so an entry read into the wrong position fails
    // the per-index comparison in the full-read test.
    for (std::uint32_t i = 0; i < sim::kRouteLimit; ++i)
        f.routes.emplace_back(sim::Route{0xFFFFFF00u, 0xC0A80000u + (i << 8), 0x0A000001u + (i << 8)});
    // Stops one short of the limit to leave the last slot for the default rule appended after the
    // loop.
    for (std::uint32_t i = 0; i + 1 < sim::kFilterLimit; ++i)
        f.filters.emplace_back(sim::Filter{0xFFFFFF00u, 0xC0A80000u + (i << 8), 0, 0,
                                           static_cast<std::uint8_t>(i % 2 ? 6 : 17), static_cast<std::uint8_t>(i % 2),
                                           static_cast<std::uint16_t>(1000 + i)});
    f.filters.emplace_back(sim::Filter{});  // the default rule: accept all
    return f;
}

// FullRouter with route 40 and filter rule 30 deleted: the router leaves
// their indexes empty and the later entries keep theirs.
sim::RouterFlash RouterWithGaps() {
    // Deleting entries from FullRouter keeps the counts the router reports at 64 and 64 while only
    // 63 of each are present.
    sim::RouterFlash f = FullRouter();
    f.name = "Luecken";
    // Clears the entry but keeps its index, leaving an empty slot between index 39 and index 41.
    f.routes[40].reset();
    f.filters[30].reset();
    return f;
}

// Writes what it gets to two stream buffers.
class TeeBuffer final : public std::streambuf {
public:
    // Neither buffer is owned; traffic_ is declared before tee_ and so outlives it, and std::cerr
    // lives for the whole program.
    TeeBuffer(std::streambuf* a, std::streambuf* b) : a_(a), b_(b) {}

protected:
    int overflow(int c) override {
        // An EOF argument carries no character; returning a non-EOF value reports success, so the
        // stream stays good.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        a_->sputc(traits_type::to_char_type(c));
        b_->sputc(traits_type::to_char_type(c));
        return c;
    }
    // Returns n whatever the two buffers accepted, so a short write to either is not reported to
    // the stream.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        a_->sputn(s, n);
        b_->sputn(s, n);
        return n;
    }
    // Succeeds only if both buffers sync.
    int sync() override { return a_->pubsync() == 0 && b_->pubsync() == 0 ? 0 : -1; }

private:
    std::streambuf* a_;
    std::streambuf* b_;
};

// Held through a shared pointer so the callback given to OpenRouter can still write into it if it
// fires after Login has returned.
struct LoginOutcome {
    std::optional<LoginResult> result;
};

// done is set only after all three lists are in, so a test can check done and then dereference
// each optional.
struct ReadOutcome {
    bool done = false;
    std::optional<TargetList> targets;
    std::optional<RouteList> routes;
    std::optional<FilterList> filters;
};

// Each test gets a fresh simulator loaded from router files in a temporary directory, plus the
// tool's stack on one poll loop; Pump drives both sides from the test's thread.
class SimRouters : public ::testing::Test {
protected:
    void SetUp() override {
        // Named by process id so concurrent test processes keep their files apart; removed first
        // in case an earlier run with the same id left files behind.
        dir_ = fs::temp_directory_path() / ("kaldex-sim-e2e-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "state");
        std::vector<sim::RouterFlash> demo = sim::DemoRouters();
        // Every router starts as the first demo router; only kPassword, kFull, kReserved and kGaps
        // are replaced.
        std::vector<sim::RouterFlash> routers(kRouterCount, demo[0]);
        routers[kPassword] = demo[1];
        routers[kFull] = FullRouter();
        routers[kReserved] = demo[2];
        routers[kGaps] = RouterWithGaps();
        for (std::size_t i = 0; i < kRouterCount; ++i) {
            // All fixture routers share the first four bytes 00-80-12-77 and differ in the last,
            // index + 1; the scan test uses that prefix to tell these routers from other
            // simulators' replies.
            routers[i].hardware = {0x00, 0x80, 0x12, 0x77, 0x00, static_cast<std::uint8_t>(i + 1)};
            routers[i].address = AddressOf(i);
            std::string error;
            // Router files are numbered from 1, so router index i is file i + 1.
            ASSERT_TRUE(sim::SaveRouterFile(sim::RouterFile(dir_ / "state", i + 1), routers[i], error)) << error;
        }
        sim::SimulatorOptions options;
        options.stateDirectory = dir_ / "state";
        // Simulator errors go to a stream of their own, apart from the traffic log that
        // WritesSince parses.
        options.errors = &simErrors_;
        // SIM_LOG=1 shows the routers' traffic when a test needs looking into;
        // the tests read it from traffic_ either way.
        options.trafficLog = &traffic_;
        // With SIM_LOG set, traffic goes both to traffic_ and to stderr, so WritesSince still
        // finds it.
        if (std::getenv("SIM_LOG") != nullptr) {
            tee_ = std::make_unique<TeeBuffer>(traffic_.rdbuf(), std::cerr.rdbuf());
            teeStream_ = std::make_unique<std::ostream>(tee_.get());
            options.trafficLog = teeStream_.get();
        }
        // The router's own pace, quickened so that the tests stay short.
        options.timing.dialStep = 200;
        options.timing.connect = 300;
        options.timing.clearStep = 100;
        options.timing.tick = 250;
        options.timing.restart = 300;
        sim_ = std::make_unique<sim::Simulator>(options);
        std::string error;
        ASSERT_TRUE(sim_->Start(error)) << error;
        // The simulator must have loaded one router for each file written above, or every index
        // would point at the wrong router.
        ASSERT_EQ(sim_->RouterCount(), std::size_t{kRouterCount});

        // Each layer is built on the one before: socket and loop under the endpoint, the endpoint
        // under the transaction engine, the engine under the protocol.
        loop_ = std::make_unique<PollLoop>();
        socket_ = std::make_unique<PosixUdpSocket>();
        endpoint_ = std::make_unique<UdpEndpoint>(*socket_, *loop_, kWorkstation);
        engine_ = std::make_unique<TransactionEngine>(*endpoint_);
        protocol_ = std::make_unique<Protocol>(*engine_);
        // A non-zero result fails the setup with the socket's errno; error codes reported later
        // are collected in errors_, which each test expects empty at its end.
        ASSERT_EQ(protocol_->StartProtocol([this](int code) { errors_.push_back(code); }, kScanAddress), 0)
            << "errno " << socket_->LastError();
        sim_->Watch(*loop_);
    }

    void TearDown() override {
        // Torn down in reverse order of construction, each object before the one it was built on,
        // and the simulator only after the tool's stack.
        protocol_.reset();
        engine_.reset();
        endpoint_.reset();
        socket_.reset();
        loop_.reset();
        sim_.reset();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        fs::remove_all(dir_, ec);
    }

    // Runs both sides until done() holds or the limit passes.
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        // Returns false only when the limit passes with done() still false; done() is checked
        // before each slice, so a condition that already holds returns at once.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= end) return false;
            // The slice is the time to the simulator's next timer, capped at 20 ms, at least 1 ms
            // and at most 1 ms past the limit: with a timer due in 7 ms and 100 ms left, the loop
            // runs for 7 ms.
            auto slice = std::min<std::chrono::milliseconds>(sim_->TimeToNextTimer(), 20ms);
            slice =
                std::min(std::max(slice, 1ms), std::chrono::duration_cast<std::chrono::milliseconds>(end - now) + 1ms);
            // Stops early when a simulator timer falls due, so the router's timers fire on time
            // instead of waiting out the slice.
            loop_->RunUntil([&] { return done() || sim_->TimeToNextTimer() == 0ms; }, slice);
            // The simulator handles its sockets and due timers without blocking after each turn of
            // the tool's side.
            sim_->Poll(0ms);
        }
        return true;
    }
    void PumpFor(std::chrono::milliseconds duration) {
        // Runs both sides for the full duration; the result is always false and is ignored.
        Pump([] { return false; }, duration);
    }
    // A reliable request without reply must be acknowledged before the next one goes out.
    void WaitAcknowledged() {
        // Bounded by two seconds; a failing assertion here returns from this helper only, and the
        // calling test carries on.
        ASSERT_TRUE(Pump([this] { return !engine_->Pending(); }, 2s));
    }

    LoginResult Login(Ipv4Value router, std::string password = "") {
        auto outcome = std::make_shared<LoginOutcome>();
        Protocol* protocol = protocol_.get();
        protocol_->Login().OpenRouter(
            [outcome, protocol, password](const LoginResult& r) {
                // A password request is answered at once from inside the callback and the wait
                // goes on for the final result; any other result ends the log-in.
                if (r.kind == LoginKind::PasswordRequested)
                    protocol->Login().AnswerChallenge(r.challengeSequence, password, r.challenge);
                else
                    outcome->result = r;
            },
            router);
        // Also stops on any protocol error, in which case no result is set and the fallback below
        // is returned.
        EXPECT_TRUE(Pump([&] { return outcome->result.has_value() || !errors_.empty(); }, 5s));
        if (outcome->result) return *outcome->result;
        LoginResult none;
        // A kind outside the enum's three values, so any comparison with an expected kind fails.
        none.kind = static_cast<LoginKind>(-1);  // none of the three
        return none;
    }

    std::shared_ptr<ReadOutcome> Read(const LoginResult& login, std::chrono::milliseconds limit = 10s) {
        auto outcome = std::make_shared<ReadOutcome>();
        // The counts come from the log-in, as the router reported them.
        protocol_->Transfer().ReadConfiguration(login.targetCount, login.routeCount, login.filterCount,
                                                [outcome](TargetList t, RouteList r, FilterList f) {
                                                    outcome->targets.emplace(std::move(t));
                                                    outcome->routes.emplace(std::move(r));
                                                    outcome->filters.emplace(std::move(f));
                                                    outcome->done = true;
                                                });
        // The Pump result is not checked; callers learn from done whether the read finished.
        Pump([&] { return outcome->done || !errors_.empty(); }, limit);
        return outcome;
    }

    void Logout() {
        // Sent without waiting for an answer; the short pump below gives the router time to free
        // itself.
        protocol_->Login().CloseRouter();
        PumpFor(50ms);  // the router hears the Close
    }

    // Writes the working lists against the snapshots; the count of WriteEntry
    // requests, or none when the write did not end.
    std::optional<int> Write(RouterConfiguration& c) {
        // Stays empty until the completion callback hands over the number of WriteEntry requests.
        auto written = std::make_shared<std::optional<int>>();
        protocol_->Transfer().WriteConfiguration(&c.targets, &c.targetSnapshot, &c.routes, &c.routeSnapshot, &c.filters,
                                                 &c.filterSnapshot, [written](int n) { *written = n; });
        // Returns an empty optional if an error or the 10 s limit came first.
        Pump([&] { return written->has_value() || !errors_.empty(); }, 10s);
        return *written;
    }

    // The WriteEntry requests a router executed for a table since a position
    // in the traffic log, in order: "w5" writes index 5, "d7" deletes index 7.
    // A repeated request (same sequence number) counts once.
    std::vector<std::string> WritesSince(std::size_t from, Ipv4Value router, std::uint8_t table) const {
        // Only the log written after from is read, so earlier requests to the same router are not
        // counted.
        std::istringstream lines(traffic_.str().substr(from));
        std::set<std::uint16_t> seen;
        std::vector<std::string> out;
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string stamp, direction, local, peer, command, hex;
            unsigned sequence = 0;
            std::size_t length = 0;
            // Skips lines without all eight fields: stamp, direction, router address, peer
            // address, command, sequence, length and payload in hex, the form the SimNetwork test
            // also checks.
            if (!(fields >> stamp >> direction >> local >> peer >> command >> sequence >> length >> hex)) continue;
            // Only requests arriving at the given router count; "dup-in" lines for duplicated
            // datagrams fail the direction check.
            if (direction != "in" || local != sim::Dotted(router) || command != "WriteEntry") continue;
            // A sequence number seen before is a retransmission and counts once; fewer than 14 hex
            // digits means fewer than seven bytes, too short to hold table and index.
            if (!seen.insert(static_cast<std::uint16_t>(sequence)).second || hex.size() < 14) continue;
            // The byte at hex digits 8 and 9 selects the table; the two bytes after it give the
            // index.
            if (std::stoul(hex.substr(8, 2), nullptr, 16) != table) continue;
            const unsigned long index = std::stoul(hex.substr(10, 4), nullptr, 16);
            // A request of exactly seven bytes counts as a delete, any longer one as a write.
            out.push_back((length == 7 ? "d" : "w") + std::to_string(index));
        }
        return out;
    }

    fs::path dir_;
    // Collects every line the simulator logs; WritesSince reads it from an offset.
    std::ostringstream traffic_;
    std::unique_ptr<TeeBuffer> tee_;
    std::unique_ptr<std::ostream> teeStream_;
    std::stringstream simErrors_;
    std::unique_ptr<sim::Simulator> sim_;
    std::unique_ptr<PollLoop> loop_;
    std::unique_ptr<PosixUdpSocket> socket_;
    std::unique_ptr<UdpEndpoint> endpoint_;
    std::unique_ptr<TransactionEngine> engine_;
    std::unique_ptr<Protocol> protocol_;
    std::vector<int> errors_;
};

template <class T>
bool SameLists(const RecordList<T>& a, const RecordList<T>& b) {
    // Positions are 1-based, and the list's own Compare decides whether two records are equal, so
    // SameLists is as strict as that comparison.
    if (a.Count() != b.Count()) return false;
    for (std::size_t p = 1; p <= a.Count(); ++p)
        if (a.Compare(*a.ElementAt(p), *b.ElementAt(p)) != 0) return false;
    return true;
}

TEST_F(SimRouters, ScanFindsEveryRouterOnceWithItsHolder) {
    std::vector<RouterDescriptor> replies;
    bool ended = false;
    protocol_->Discovery().ScanRouters([&](const RouterDescriptor& d) {
        if (d.kind == ScanKind::EndOfScan)
            ended = true;
        else
            replies.push_back(d);
    });
    // The end of the scan arrives as an EndOfScan descriptor, which is not kept among the replies.
    ASSERT_TRUE(Pump([&] { return ended; }, 6s));
    // Three Scan requests: each router answers each of them once, always alike.
    // (Other simulators on this host may answer too; only ours are counted.)
    std::map<HardwareAddress, std::vector<RouterDescriptor>> byHardware;
    for (const RouterDescriptor& d : replies) {
        // Replies without the fixture's hardware prefix come from other simulators on the host and
        // are dropped.
        const bool ours = d.hardwareAddress[0] == 0x00 && d.hardwareAddress[1] == 0x80 &&
                          d.hardwareAddress[2] == 0x12 && d.hardwareAddress[3] == 0x77;
        if (ours) byHardware[d.hardwareAddress].push_back(d);
    }
    // One group per router: counting groups catches a missing router and a reply under a wrong
    // hardware address.
    ASSERT_EQ(byHardware.size(), std::size_t{kRouterCount});
    for (std::size_t i = 0; i < kRouterCount; ++i) {
        const HardwareAddress hw{0x00, 0x80, 0x12, 0x77, 0x00, static_cast<std::uint8_t>(i + 1)};
        ASSERT_EQ(byHardware.count(hw), 1u) << "router " << i;
        const auto& seen = byHardware[hw];
        // Three replies each, one per Scan request; more would mean a router answered one request
        // twice.
        EXPECT_EQ(seen.size(), 3u) << "router " << i;
        for (const RouterDescriptor& d : seen) {
            EXPECT_EQ(d.address, AddressOf(i));
            // Only the reserved router names a holder, the workstation it is reserved for; every
            // other router reports 0.
            EXPECT_EQ(d.holder, i == kReserved ? 0xC0A80114u : 0u);  // 192.168.1.20
        }
    }
    EXPECT_TRUE(errors_.empty());
}

TEST_F(SimRouters, LogInWithAndWithoutPasswordAndTheRefusals) {
    // Another workstation holds kBusy.
    PosixUdpSocket other(kOtherWorkstation);
    ASSERT_EQ(other.Open(ProtocolPort), 0) << "errno " << other.LastError();
    std::vector<std::uint16_t> otherGot;
    loop_->WatchReadable(other, [&] {
        Ipv4Value s = 0;
        std::uint8_t b[600];
        std::size_t n = 0;
        while (other.Receive(s, b, sizeof b, n))
            if (n >= 4) {
                otherGot.push_back(GetU16(b));
                if (GetU16(b + 2) != 0) {  // acknowledge the router's numbered reply
                    // The acknowledgement carries bytes 2 and 3 of the reply in its last two
                    // bytes.
                    std::uint8_t ack[6] = {0xFF, 0x00, 0, 0, b[2], b[3]};
                    other.SendTo(s, ProtocolPort, ack, sizeof ack);
                }
            }
    });
    const std::uint8_t open[4] = {0x10, 0x01, 0x00, 0x01};
    ASSERT_EQ(other.SendTo(AddressOf(kBusy), ProtocolPort, open, sizeof open), 0);
    // Waits for the acknowledgement of the open and the router's reply before the tool's log-ins
    // begin.
    ASSERT_TRUE(Pump([&] { return otherGot.size() >= 2; }, 2s));
    EXPECT_EQ(otherGot, (std::vector<std::uint16_t>{0xFF00, 0x3001}));  // ack first, then OpenAccepted

    struct Case {
        const char* name;
        std::size_t router;
        const char* password;
        LoginKind kind;
        RefusalReason reason;
        const char* holder;
    };
    // Run in order; each accepted case logs out again, so no router starts a case still held from
    // an earlier one.
    const Case cases[] = {
        {"no password", kOpen, "", LoginKind::Accepted, {}, ""},
        {"right password", kPassword, "geheim", LoginKind::Accepted, {}, ""},
        {"wrong password", kPassword, "falsch", LoginKind::Refused, RefusalReason::WrongPassword, ""},
        {"held elsewhere", kBusy, "", LoginKind::Refused, RefusalReason::HeldElsewhere, "127.0.7.50"},
        {"reserved for another workstation", kReserved, "", LoginKind::Refused, RefusalReason::NotAllowedHere, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoginResult r = Login(AddressOf(c.router), c.password);
        ASSERT_EQ(r.kind, c.kind);
        // For an accepted log-in, every value reported must match the router's flash.
        if (c.kind == LoginKind::Accepted) {
            const sim::RouterFlash& f = sim_->RouterAt(c.router).Flash();
            EXPECT_EQ(r.targetCount, f.targets.size());
            EXPECT_EQ(r.routeCount, f.routes.size());
            EXPECT_EQ(r.filterCount, f.filters.size());
            EXPECT_EQ(r.netmask, "255.0.0.0");
            EXPECT_EQ(r.phoneNumber, f.phone);
            EXPECT_EQ(r.dChannel, f.dChannel);
            EXPECT_EQ(r.firmware, f.firmware);
            EXPECT_EQ(sim_->RouterAt(c.router).Holder(), kWorkstation);
            Logout();
            // Logging out clears the holder, so the router is free again.
            EXPECT_EQ(sim_->RouterAt(c.router).Holder(), 0u);
        } else {
            EXPECT_EQ(r.reason, c.reason);
            EXPECT_EQ(r.holder, c.holder);
        }
        // Accepted or refused, the protocol must be back to Idle before the next log-in can start.
        EXPECT_EQ(protocol_->State(), ProtocolState::Idle);
    }

    // Once the other workstation has logged out, we are let in.
    const std::uint8_t close[4] = {0x10, 0x03, 0x00, 0x00};
    // The same socket ends its hold on kBusy, so the tool's next log-in must succeed.
    ASSERT_EQ(other.SendTo(AddressOf(kBusy), ProtocolPort, close, sizeof close), 0);
    // Gives the router time to handle the close before the tool logs in.
    PumpFor(50ms);
    EXPECT_EQ(Login(AddressOf(kBusy)).kind, LoginKind::Accepted);
    Logout();
    EXPECT_TRUE(errors_.empty());
}

TEST_F(SimRouters, FullReadOfAMaximalRouter) {
    const LoginResult login = Login(AddressOf(kFull));
    ASSERT_EQ(login.kind, LoginKind::Accepted);
    // The full tables FullRouter built: 30 targets, 64 routes, 64 filter rules.
    EXPECT_EQ(login.targetCount, 30);
    EXPECT_EQ(login.routeCount, 64);
    EXPECT_EQ(login.filterCount, 64);
    const auto read = Read(login);
    ASSERT_TRUE(read->done) << "errors " << errors_.size();
    const sim::RouterFlash& f = sim_->RouterAt(kFull).Flash();
    ASSERT_EQ(read->targets->Count(), 30u);
    ASSERT_EQ(read->routes->Count(), 64u);
    ASSERT_EQ(read->filters->Count(), 64u);
    for (std::size_t i = 0; i < 30; ++i) {
        const ConnectionTarget& t = *read->targets->ElementAt(i + 1);
        const sim::Target& s = *f.targets[i];
        SCOPED_TRACE(i);
        // Slots count from 0 while list positions count from 1, so the target at position i + 1
        // must hold slot i.
        EXPECT_EQ(t.slot, i);
        EXPECT_EQ(TextOf(t.hostName), sim::Dotted(s.partner));
        EXPECT_EQ(TextOf(t.phoneNumber), s.phone);
        EXPECT_EQ(t.layer2Type, s.layer2Type);
        EXPECT_NE(t.layer2, nullptr);
        EXPECT_NE(t.layer3, nullptr);
        EXPECT_EQ(t.timeout, s.timeout);
        EXPECT_EQ(t.manualOnly, s.manualOnly);
        EXPECT_EQ(t.bundling, s.bundling);
        EXPECT_EQ(t.compression, s.compression);
        // The NUL byte stored between user and password is presented as a slash.
        EXPECT_EQ(TextOf(t.senderPassword), "user" + std::to_string(i) + "/pw" + std::to_string(i));
        // FullRouter sets no receiver password, so it reads back empty.
        EXPECT_EQ(TextOf(t.receiverPassword), "");
    }
    for (std::size_t i = 0; i < 64; ++i) {
        const RouteEntry& r = *read->routes->ElementAt(i + 1);
        EXPECT_EQ(TextOf(r.netmask), "255.255.255.0");
        // Each entry is checked against the flash entry at the same index, so a shift of any entry
        // is caught.
        EXPECT_EQ(TextOf(r.match), sim::Dotted(f.routes[i]->match));
        EXPECT_EQ(TextOf(r.gateway), sim::Dotted(f.routes[i]->gateway));
        const FilterEntry& e = *read->filters->ElementAt(i + 1);
        EXPECT_EQ(TextOf(e.sendMatch), sim::Dotted(f.filters[i]->sendMatch));
        EXPECT_EQ(e.port, f.filters[i]->port);
        EXPECT_EQ(e.protocol, f.filters[i]->protocol);
        EXPECT_EQ(e.action, f.filters[i]->action);
    }
    Logout();
    EXPECT_TRUE(errors_.empty());
}

TEST_F(SimRouters, AWriteIsReadBackUnchangedAndTakesEffectAtLogOut) {
    LoginResult login = Login(AddressOf(kOpen));
    ASSERT_EQ(login.kind, LoginKind::Accepted);
    auto read = Read(login);
    ASSERT_TRUE(read->done);
    // Snapshots taken before the edits; WriteConfiguration compares the working lists against them
    // to decide what to send.
    TargetList snapshotTargets = read->targets->Clone();
    RouteList snapshotRoutes = read->routes->Clone();
    FilterList snapshotFilters = read->filters->Clone();
    TargetList& targets = *read->targets;
    RouteList& routes = *read->routes;
    FilterList& filters = *read->filters;

    // Change the second target, drop the first (the rest move up), change a route, add a filter rule.
    ConnectionTarget* second = targets.ElementAt(2);
    ASSERT_NE(second, nullptr);
    CopyText(second->phoneNumber, "0511999888");
    CopyText(second->senderPassword, "neu/Geheim9");
    second->bundling = 1;
    // Removing the first target moves the edited one to position 1, where the read-back checks its
    // password.
    targets.RemoveAt(1);
    RouteEntry* route = routes.ElementAt(2);
    ASSERT_NE(route, nullptr);
    CopyText(route->gateway, "10.3.0.254");
    ASSERT_NE(filters.ElementAt(1), nullptr);
    // The new rule copies the first rule and changes only receive match, mask and port before
    // InsertAt places it at position 1.
    FilterEntry* rule = CloneFilter(*filters.ElementAt(1));
    CopyText(rule->receiveMatch, "192.168.1.99");
    CopyText(rule->receiveMask, "255.255.255.255");
    rule->port = 8080;
    filters.InsertAt(rule, 1);

    std::optional<int> written;
    protocol_->Transfer().WriteConfiguration(&targets, &snapshotTargets, &routes, &snapshotRoutes, &filters,
                                             &snapshotFilters, [&](int count) { written = count; });
    ASSERT_TRUE(Pump([&] { return written.has_value() || !errors_.empty(); }, 5s));
    ASSERT_TRUE(written.has_value());
    EXPECT_GT(*written, 0);
    // Flash holds the new tables; the router still works with the old ones.
    const sim::Router& router = sim_->RouterAt(kOpen);
    // The flash has lost one of the four targets, while the router keeps working with the old four
    // until log-out.
    EXPECT_EQ(router.Flash().targets.size(), 3u);
    EXPECT_EQ(router.ActiveTargets().size(), 4u);
    Logout();
    // After log-out the active targets equal the flash.
    EXPECT_EQ(router.ActiveTargets(), router.Flash().targets);

    login = Login(AddressOf(kOpen));
    ASSERT_EQ(login.kind, LoginKind::Accepted);
    // The log-in counts now come from the written tables: three targets.
    EXPECT_EQ(login.targetCount, 3);
    const auto again = Read(login);
    ASSERT_TRUE(again->done);
    // Compared with the edited working lists, so every change, removal and insertion must survive
    // the round trip.
    EXPECT_TRUE(SameLists(*again->targets, targets));
    EXPECT_TRUE(SameLists(*again->routes, routes));
    EXPECT_TRUE(SameLists(*again->filters, filters));
    EXPECT_EQ(TextOf(again->targets->ElementAt(1)->senderPassword), "neu/Geheim9");
    Logout();

    // And the flash file says the same.
    sim_->Flush();
    // Flush has written the simulator's state to its router files, so the loaded file shows what a
    // restart would see.
    sim::RouterFlash stored;
    std::string error;
    ASSERT_TRUE(sim::LoadRouterFile(sim_->RouterFileOf(kOpen), stored, error)) << error;
    EXPECT_EQ(stored, router.Flash());
    EXPECT_TRUE(errors_.empty());
}

// Writes "w<first>" .. "w<last>".
std::vector<std::string> WritesOf(int first, int last) {
    // Inclusive at both ends: WritesOf(5, 61) gives 57 entries.
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i) out.push_back("w" + std::to_string(i));
    return out;
}

template <class T>
sim::Table<T> Present(const sim::Table<T>& table) {
    // Drops empty slots, giving each table in the order a read presents it.
    sim::Table<T> out;
    for (const auto& entry : table)
        if (entry) out.push_back(entry);
    return out;
}

TEST_F(SimRouters, WritesOverEmptySlotsLeaveExactlyTheEditedTablesAlsoTheSecondTime) {
    const sim::Router& router = sim_->RouterAt(kGaps);
    // A copy, since the router's flash changes during the test.
    const sim::RouterFlash before = router.Flash();
    const LoginResult login = Login(AddressOf(kGaps));
    ASSERT_EQ(login.kind, LoginKind::Accepted);
    // The counts include the empty slot: 64 each, though only 63 entries are present.
    EXPECT_EQ(login.routeCount, 64);
    EXPECT_EQ(login.filterCount, 64);
    const auto read = Read(login);
    ASSERT_TRUE(read->done);
    RouterConfiguration config;
    config.Adopt(std::move(*read->targets), std::move(*read->routes), std::move(*read->filters));
    // Position p holds slot p - 1 up to the gap and slot p after it, so position 41 is slot 41 and
    // RemoveAt(6) below removes slot 5.
    ASSERT_EQ(config.routes.Count(), 63u);
    ASSERT_EQ(config.filters.Count(), 63u);
    EXPECT_EQ(config.routes.ElementAt(41)->slot, 41);  // the first route after the gap keeps its index
    EXPECT_EQ(config.filters.ElementAt(31)->slot, 31);

    // Route 5, before the gap, deleted; a rule inserted before the default rule.
    config.routes.RemoveAt(6);
    FilterEntry* rule = CloneFilter(*config.filters.ElementAt(1));
    CopyText(rule->receiveMask, "255.255.255.255");
    CopyText(rule->receiveMatch, "192.168.1.99");
    rule->port = 8080;
    // With 63 rules in the list, inserting at position 63 puts the new rule just ahead of the last
    // one, the default rule.
    config.filters.InsertAt(rule, config.filters.Count());

    // Offset into the traffic log, so WritesSince sees only the requests of this write.
    std::size_t mark = traffic_.str().size();
    std::optional<int> written = Write(config);
    ASSERT_TRUE(written.has_value()) << "errors " << errors_.size();
    // Routes: 5..61 now hold what was one index (two beyond the gap) further
    // on; 62 and 63 are emptied. Filters: 30..61 move down over the gap, the
    // new rule goes to 62; the default rule stays at 63.
    std::vector<std::string> routeWrites = WritesOf(5, 61);
    // Removing slot 5 shifts slots 6 to 39 down by one and slots 41 to 63 down by two, filling 5
    // to 61; the two slots left at the end are deleted.
    routeWrites.insert(routeWrites.end(), {"d62", "d63"});
    EXPECT_EQ(WritesSince(mark, AddressOf(kGaps), 0xF0), routeWrites);
    // Thirty-three writes, slots 30 to 62; slot 63 keeps the default rule and gets no request.
    EXPECT_EQ(WritesSince(mark, AddressOf(kGaps), 0x0F), WritesOf(30, 62));
    EXPECT_TRUE(WritesSince(mark, AddressOf(kGaps), 0xFF).empty());
    // 57 route writes plus the two deletes make 59, and slots 30 to 62 make 33 filter writes: 92
    // requests in all.
    EXPECT_EQ(*written, 59 + 33);

    sim::Table<sim::Route> routes = Present(before.routes);
    // Index 5 of the present routes is slot 5, the route removed at position 6.
    routes.erase(routes.begin() + 5);
    sim::Table<sim::Filter> filters = Present(before.filters);
    // Built from the first stored filter with the values the test gave the inserted rule, to match
    // the flash entry.
    sim::Filter added = *before.filters[0];
    added.receiveMask = 0xFFFFFFFFu;
    added.receiveMatch = 0xC0A80163u;
    added.port = 8080;
    // Ahead of the last entry, the default rule, as in the list insertion.
    filters.insert(filters.end() - 1, added);
    EXPECT_EQ(router.Flash().routes, routes);
    EXPECT_EQ(router.Flash().filters, filters);
    EXPECT_EQ(router.Flash().targets, before.targets);

    // Read back in the same log-in, over the old counts: nothing beyond the lists.
    auto back = Read(login);
    ASSERT_TRUE(back->done);
    EXPECT_TRUE(SameLists(*back->routes, config.routes));
    EXPECT_TRUE(SameLists(*back->filters, config.filters));
    EXPECT_TRUE(SameLists(*back->targets, config.targets));

    // The snapshots become clones of the working lists, which the write
    // numbered: they say where the router now holds each record.
    config.CommitSnapshots();
    for (std::size_t p = 1; p <= config.routeSnapshot.Count(); ++p)
        EXPECT_EQ(config.routeSnapshot.ElementAt(p)->slot, p - 1);
    for (std::size_t p = 1; p <= config.filterSnapshot.Count(); ++p)
        EXPECT_EQ(config.filterSnapshot.ElementAt(p)->slot, p - 1);

    // A second write: a route beyond the former gap changed, the new rule deleted again.
    CopyText(config.routes.ElementAt(46)->gateway, "10.9.9.9");
    // Position 63 of 64 is the rule added by the first write; the default rule is at 64.
    config.filters.RemoveAt(63);
    mark = traffic_.str().size();
    written = Write(config);
    ASSERT_TRUE(written.has_value()) << "errors " << errors_.size();
    // Only the changed route is written: position 46, slot 45.
    EXPECT_EQ(WritesSince(mark, AddressOf(kGaps), 0xF0), std::vector<std::string>{"w45"});
    // The default rule moves from slot 63 down to 62 over the deleted rule and slot 63 is emptied;
    // with the route write that makes three requests.
    EXPECT_EQ(WritesSince(mark, AddressOf(kGaps), 0x0F), (std::vector<std::string>{"w62", "d63"}));
    EXPECT_EQ(*written, 3);
    // Index 45 of the expected table is the route at position 46.
    routes[45]->gateway = 0x0A090909u;
    // The entry before the last is the rule added by the first write.
    filters.erase(filters.end() - 2);
    EXPECT_EQ(router.Flash().routes, routes);
    EXPECT_EQ(router.Flash().filters, filters);

    back = Read(login);
    ASSERT_TRUE(back->done);
    EXPECT_TRUE(SameLists(*back->routes, config.routes));
    EXPECT_TRUE(SameLists(*back->filters, config.filters));
    Logout();
    EXPECT_TRUE(errors_.empty());
}

TEST_F(SimRouters, StatusReportsFollowACallFromDialToHangUp) {
    const LoginResult login = Login(AddressOf(kLine));
    ASSERT_EQ(login.kind, LoginKind::Accepted);
    std::vector<LineStatus> reports;
    protocol_->Monitor().StartStatus([&](const LineStatus& s) { reports.push_back(s); });
    // Each reliable request must be acknowledged before the next is sent, so every Monitor call
    // here is followed by this wait.
    WaitAcknowledged();
    protocol_->Monitor().ConnectTarget(0);
    WaitAcknowledged();
    ASSERT_TRUE(Pump(
        [&] {
            // Waits for a report that shows state 3 on channel 0 with a running duration, so the
            // connected call's charges and packets can be checked.
            return !reports.empty() && reports.back().channel[0].state == 3 && reports.back().channel[0].duration >= 1;
        },
        8s));
    std::vector<int> states;
    // Collapses runs of the same state, so each change appears once however many reports repeat
    // it.
    for (const LineStatus& s : reports)
        if (states.empty() || states.back() != s.channel[0].state) states.push_back(s.channel[0].state);
    EXPECT_EQ(states, (std::vector<int>{0, 1, 2, 3}));
    const ChannelStatus& connected = reports.back().channel[0];
    EXPECT_EQ(connected.partner, "10.2.0.1");
    EXPECT_EQ(connected.phoneNumber, "0421556677");
    EXPECT_GE(connected.chargeUnits, 1u);
    EXPECT_GT(connected.outgoingPackets, 0u);
    // The second channel is untouched by the call on the first.
    EXPECT_EQ(reports.back().channel[1].state, 0);

    protocol_->Monitor().DisconnectChannel(0);
    WaitAcknowledged();
    ASSERT_TRUE(Pump([&] { return reports.back().channel[0].state == 0; }, 4s));
    states.clear();
    for (const LineStatus& s : reports)
        if (states.empty() || states.back() != s.channel[0].state) states.push_back(s.channel[0].state);
    // The hang-up passes through states 4 and 5 before channel 0 returns to 0.
    EXPECT_EQ(states, (std::vector<int>{0, 1, 2, 3, 4, 5, 0}));
    protocol_->Monitor().StopStatus();
    WaitAcknowledged();
    Logout();
    EXPECT_TRUE(errors_.empty());
}

TEST_F(SimRouters, AccountingAccumulatesAndTheResetZeroesItAfterReporting) {
    const LoginResult login = Login(AddressOf(kLine));
    ASSERT_EQ(login.kind, LoginKind::Accepted);
    auto read = Read(login);
    ASSERT_TRUE(read->done);
    // A call to the second target, long enough for traffic.
    protocol_->Monitor().ConnectTarget(1);
    WaitAcknowledged();
    const sim::Router& router = sim_->RouterAt(kLine);
    // Reads the simulated channel directly, since no status reports run here; a duration of 2
    // gives the call time to carry packets.
    ASSERT_TRUE(Pump([&] { return router.Channel(0).state == 3 && router.Channel(0).duration >= 2; }, 8s));
    protocol_->Monitor().DisconnectChannel(0);
    WaitAcknowledged();
    ASSERT_TRUE(Pump([&] { return router.Channel(0).state == 0; }, 4s));

    auto readCounters = [&](bool reset) {
        bool done = false;
        // The counters are filled into the targets read at log-in, so each call overwrites the
        // same list.
        TargetList* list = &*read->targets;
        // The callback's list argument is ignored; the counters are taken from list after the
        // wait.
        auto result = [&](TargetList*) { done = true; };
        if (reset)
            protocol_->Monitor().ReadAndResetAccounting(result, list);
        else
            protocol_->Monitor().ReadAccounting(result, list);
        EXPECT_TRUE(Pump([&] { return done || !errors_.empty(); }, 3s));
        // Seven counters per target, copied out so each call's result stays apart from the next.
        std::vector<std::array<std::uint32_t, 7>> counters;
        for (const ConnectionTarget* t : *list) {
            std::array<std::uint32_t, 7> c{};
            std::copy(std::begin(t->accounting), std::end(t->accounting), c.begin());
            counters.push_back(c);
        }
        return counters;
    };
    const auto first = readCounters(false);
    ASSERT_EQ(first.size(), 4u);
    EXPECT_GE(first[1][0], 1u);  // charge units
    EXPECT_EQ(first[1][1], 1u);  // outgoing calls
    EXPECT_EQ(first[1][2], 0u);  // incoming calls
    EXPECT_GT(first[1][3], 0u);  // packets out
    EXPECT_GT(first[1][6], 0u);  // bytes in
    // The first target had no call, so all its counters are zero.
    EXPECT_EQ(first[0], (std::array<std::uint32_t, 7>{}));
    // No traffic happens between the two reads, so the reset read returns the same values before
    // zeroing them.
    EXPECT_EQ(readCounters(true), first);  // reported, then zeroed
    for (const auto& c : readCounters(false)) EXPECT_EQ(c, (std::array<std::uint32_t, 7>{}));
    Logout();
    EXPECT_TRUE(errors_.empty());
}

TEST_F(SimRouters, FirmwareDownloadCarriesTheConfigurationToTheNewAddress) {
    sim::FirmwareRecipe recipe;
    recipe.version = "5.01";
    recipe.dss1 = true;
    std::string error;
    // The file name comes from the recipe, and its directory is handed to the protocol so the
    // download finds the file.
    ASSERT_TRUE(sim::WriteFirmwareFile(dir_ / sim::FirmwareFileName(recipe), recipe, error)) << error;
    protocol_->Firmware().SetFirmwareDirectory(dir_.string());

    const LoginResult login = Login(AddressOf(kFirmware));
    ASSERT_EQ(login.kind, LoginKind::Accepted);
    auto read = Read(login);
    ASSERT_TRUE(read->done);
    // Value-initialised, so every field not set below is zero.
    RouterSettings settings{};
    // The same address as kFirmwareNewAddress.
    CopyText(settings.address, "127.0.7.64");
    CopyText(settings.netmask, "255.0.0.0");
    CopyText(settings.phoneNumber, "04099887766");
    settings.dChannel = 1;
    CopyText(settings.firmwareVersion, "5.01");
    settings.lineType = 0;
    const HardwareAddress hardware = sim_->RouterAt(kFirmware).Flash().hardware;

    std::optional<RouterDescriptor> announced;
    std::vector<int> progress;
    // The download takes the lists read above, which the router must keep; the test expects 1 when
    // it starts.
    ASSERT_EQ(protocol_->Firmware().DownloadFirmware(
                  hardware, settings, &*read->targets, &*read->routes, &*read->filters,
                  [&](const RouterDescriptor& d) { announced = d; }, [&](int p) { progress.push_back(p); }),
              1);
    // Allows 25 s for download and restart; any protocol error ends the wait early.
    ASSERT_TRUE(Pump([&] { return announced.has_value() || !errors_.empty(); }, 25s)) << "progress " << progress.size();
    ASSERT_TRUE(announced.has_value()) << "error " << (errors_.empty() ? 0 : errors_[0]);
    // The router announces itself at its new address under its old hardware address.
    EXPECT_EQ(announced->address, kFirmwareNewAddress);
    EXPECT_EQ(announced->hardwareAddress, hardware);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(sim_->RouterAt(kFirmware).BoundAddress(), kFirmwareNewAddress);

    // Logging in at the new address shows that the firmware and phone number from the download
    // took effect.
    const LoginResult again = Login(kFirmwareNewAddress);
    ASSERT_EQ(again.kind, LoginKind::Accepted);
    EXPECT_EQ(again.firmware, "5.01");
    EXPECT_EQ(again.phoneNumber, "04099887766");
    const auto reread = Read(again);
    ASSERT_TRUE(reread->done);
    // The configuration read before the download must come back unchanged.
    EXPECT_TRUE(SameLists(*reread->targets, *read->targets));
    EXPECT_TRUE(SameLists(*reread->routes, *read->routes));
    EXPECT_TRUE(SameLists(*reread->filters, *read->filters));
    Logout();
    EXPECT_TRUE(errors_.empty());
}

TEST_F(SimRouters, UnderTenPercentLossAReadCompletesOrEndsWithAReportedError) {
    // Drops about one datagram in ten.
    sim_->Network().loss = 0.10;
    auto outcome = std::make_shared<ReadOutcome>();
    auto refused = std::make_shared<bool>(false);
    Protocol* protocol = protocol_.get();
    // The read starts inside the log-in callback, so no pumping happens between log-in and read.
    protocol_->Login().OpenRouter(
        [protocol, outcome, refused](const LoginResult& r) {
            // A refusal under loss ends the wait through refused rather than through an error.
            if (r.kind != LoginKind::Accepted) {
                *refused = true;
                return;
            }
            protocol->Transfer().ReadConfiguration(r.targetCount, r.routeCount, r.filterCount,
                                                   [outcome](TargetList t, RouteList ro, FilterList f) {
                                                       outcome->targets.emplace(std::move(t));
                                                       outcome->routes.emplace(std::move(ro));
                                                       outcome->filters.emplace(std::move(f));
                                                       outcome->done = true;
                                                   });
        },
        AddressOf(kLossy));
    // Never hangs: every wait of the tool is bounded (at worst three
    // transmissions and the reply deadline, about 25 s).
    const bool finished = Pump([&] { return outcome->done || *refused || !errors_.empty(); }, 45s);
    // The wait must end either way; a completed read and a reported error both pass.
    EXPECT_TRUE(finished);
    if (outcome->done) {
        // The tables of the router copied from the first demo router: four targets, four routes,
        // five filter rules.
        EXPECT_EQ(outcome->targets->Count(), 4u);
        EXPECT_EQ(outcome->routes->Count(), 4u);
        EXPECT_EQ(outcome->filters->Count(), 5u);
        // The close is not pumped; the protocol is expected to be Idle at once.
        protocol_->Login().CloseRouter();
    }
    sim_->Network().loss = 0.0;
    EXPECT_EQ(protocol_->State(), ProtocolState::Idle);
    // Reports which error ended the run without failing the test.
    if (!errors_.empty()) std::cout << "[          ] ended with error " << errors_.front() << "\n";
}

}  // namespace
}  // namespace kaldex

namespace kaldex {
namespace {

// The network faults and the traffic log, seen from a bare workstation socket.
TEST(SimNetwork, DelayedDuplicatedTrafficKeepsItsOrderAndIsLogged) {
    // Addresses and the hardware prefix 00-80-12-78 differ from the fixture's, so the fixture's
    // scan filter never counts this router.
    constexpr Ipv4Value kStation = 0x7F000751u;  // 127.0.7.81
    constexpr Ipv4Value kRouter = 0x7F000750u;   // 127.0.7.80
    sim::RouterFlash flash = sim::DemoRouters()[0];
    flash.hardware = {0x00, 0x80, 0x12, 0x78, 0x00, 0x01};
    flash.address = kRouter;
    std::stringstream log;
    sim::SimulatorOptions options;
    options.routers = {flash};
    options.network.delayMs = 30;
    options.network.duplicate = 1.0;  // every datagram twice
    options.trafficLog = &log;
    sim::Simulator simulator(options);
    std::string error;
    ASSERT_TRUE(simulator.Start(error)) << error;

    // A bare socket without the tool's stack or a poll loop: the test reads the datagrams itself.
    PosixUdpSocket station(kStation);
    ASSERT_EQ(station.Open(ProtocolPort), 0);
    const std::uint8_t open[4] = {0x10, 0x01, 0x00, 0x01};
    ASSERT_EQ(station.SendTo(kRouter, ProtocolPort, open, sizeof open), 0);
    std::vector<std::vector<std::uint8_t>> got;
    const auto end = std::chrono::steady_clock::now() + 2s;
    // Eight datagrams are expected; the loop stops after eight or after two seconds.
    while (got.size() < 8 && std::chrono::steady_clock::now() < end) {
        // Lets the simulator run up to 5 ms per round, so the 30 ms delay passes over several
        // rounds.
        simulator.Poll(5ms);
        Ipv4Value from = 0;
        std::uint8_t buffer[600];
        std::size_t n = 0;
        while (station.Receive(from, buffer, sizeof buffer, n)) got.emplace_back(buffer, buffer + n);
    }
    // The request arrived twice and was executed once: each copy is
    // acknowledged, each acknowledgement ahead of the (one) reply, and
    // everything the router sends goes out twice.
    ASSERT_EQ(got.size(), 8u);
    // The acknowledgement of sequence 1, matching the Ack line the log shows.
    const std::vector<std::uint8_t> ack{0xFF, 0x00, 0, 0, 0, 1};
    // The third datagram is taken as the reply, and every later copy must equal it.
    const std::vector<std::uint8_t>& reply = got[2];
    EXPECT_EQ(GetU16(reply.data()), 0x3001);
    // Every datagram was delayed by 30 ms, so this order also shows that the delay does not
    // reorder them.
    EXPECT_EQ(got, (std::vector<std::vector<std::uint8_t>>{ack, ack, reply, reply, ack, ack, reply, reply}));
    const std::string text = log.str();
    // Duplicated datagrams are logged with the direction dup-in or dup-out, beside the plain in
    // and out lines.
    EXPECT_NE(text.find(" in 127.0.7.80 127.0.7.81 OpenRequest 1 4 10010001\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" dup-in 127.0.7.80 127.0.7.81 OpenRequest 1 4 10010001\n"), std::string::npos);
    EXPECT_NE(text.find(" out 127.0.7.80 127.0.7.81 Ack 0 6 ff0000000001\n"), std::string::npos);
    EXPECT_NE(text.find(" dup-out 127.0.7.80 127.0.7.81 OpenAccepted "), std::string::npos);
}

}  // namespace
}  // namespace kaldex
