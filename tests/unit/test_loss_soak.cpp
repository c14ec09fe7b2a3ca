// Whole sessions against velmond-sim's router under seeded loss and
// duplication, on virtual time: the tool's session on the in-memory network
// with its one-second ticker, the simulator's router with its millisecond
// timers, both driven by one clock. Every session has a deadline; the router
// is checked after each one. Every table is run twice: against a router that
// repeats only its newest reply, and against one that keeps several
// outstanding and repeats each on its own timer, so that repeats of older
// replies come after newer ones.
//
// KALDEX_SOAK_SESSIONS sets the sessions per loss rate (the default keeps
// the unit tests quick); the table goes to standard output.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "config/text.h"
#include "session/router_session.h"
#include "sim/firmware.h"
#include "sim/router.h"
#include "support/memory_network.h"
#include "support/sim_virtual_time.h"
#include "support/temp_directory.h"

namespace kaldex::test {
namespace {

constexpr Ipv4Value kStation = 0x0A000001u;   // 10.0.0.1
constexpr Ipv4Value kRouterAt = 0x0A000002u;  // 10.0.0.2
constexpr Ipv4Value kBroadcast = 0x0A0000FFu;
constexpr int kStepMs = 10;

// The ways a router may repeat its numbered replies.
struct RouterKind {
    int outstanding;
    const char* text;
};
constexpr RouterKind kRouterKinds[] = {
    {1, "router repeats only its newest reply"},
    {sim::kMaxOutstanding, "router keeps up to 8 replies outstanding, each repeated on its own timer"},
};

// The router the loss reports were made with: 8 targets, 16 routes.
sim::RouterFlash SoakRouter(const std::string& password, int outstanding) {
    sim::RouterFlash f;
    f.password = password;
    f.outstanding = outstanding;
    f.name = "Soak";
    f.hardware = {0x00, 0x80, 0x12, 0x55, 0x00, 0x01};
    f.address = kRouterAt;
    f.netmask = 0xFFFFFF00u;
    f.firmware = "5.00";
    for (std::uint32_t i = 0; i < 8; ++i) {
        sim::Target t;
        t.partner = 0x0A010001u + (i << 8);
        t.phone = "0401234" + std::to_string(500 + i);
        t.layer3[12] = 8;
        f.targets.emplace_back(t);
    }
    for (std::uint32_t i = 0; i < 16; ++i)
        f.routes.emplace_back(sim::Route{0xFFFFFF00u, 0xC0A80000u + (i << 8), 0x0A010001u});
    f.filters.emplace_back(sim::Filter{});
    return f;
}

// The simulator's router on the memory network and a virtual clock.
class VirtualLan final : public sim::RouterHost {
public:
    VirtualLan(double loss, double duplicate, std::uint32_t seed)
        : net_(kBroadcast), random_(seed), loss_(loss), duplicate_(duplicate) {
        net_.fate = [this](const Datagram&) {
            std::uniform_real_distribution<double> chance(0.0, 1.0);
            if (chance(random_) < loss_) return 0;
            return chance(random_) < duplicate_ ? 2 : 1;
        };
        timing_.resetToLoader = 500;
        timing_.restart = 500;
    }
    ~VirtualLan() override { router_.reset(); }

    MemoryNetwork& Net() { return net_; }
    ManualLoop& Loop() { return loop_; }
    sim::Router& Router() { return *router_; }

    void PowerOn(sim::RouterFlash flash) {
        router_.reset();
        timers_.Clear();
        const sim::Address address = flash.address;
        router_ = std::make_unique<sim::Router>(*this, std::move(flash), address);
        Listen(address);
        router_->Boot();
    }

    // Advances the clock by `ms`, delivering every datagram and timer due.
    void Advance(int ms) {
        for (int elapsed = 0; elapsed < ms; elapsed += kStepMs) {
            const std::int64_t end = timers_.Now() + kStepMs;
            timers_.RunUntil(end, [this] { loop_.Pump(); });
            if (end % 1000 == 0)
                loop_.Tick(1);
            else
                loop_.Pump();
        }
    }

private:
    void Listen(sim::Address address) {
        MemorySocket& socket = net_.AddHost(address);
        if (!listening_.insert(address).second) return;
        socket.Open(ProtocolPort);
        loop_.WatchReadable(socket, [this, &socket] {
            Ipv4Value source = 0;
            std::uint8_t buffer[2048];
            std::size_t length = 0;
            if (!socket.Receive(source, buffer, sizeof buffer, length)) return;
            // The broadcast reaches every host; the router takes it as such.
            const bool bound = router_ && router_->BoundAddress() == socket.Address();
            if (!router_ || !bound || source == socket.Address()) return;
            router_->OnDatagram(source, std::span<const std::uint8_t>(buffer, length),
                                socket.LastDestination() == kBroadcast);
        });
    }

    void Send(sim::Router& from, sim::Address to, std::span<const std::uint8_t> datagram) override {
        net_.AddHost(from.BoundAddress()).SendTo(to, ProtocolPort, datagram.data(), datagram.size());
    }
    TimerId Schedule(int ms, std::function<void()> f) override { return timers_.Schedule(ms, std::move(f)); }
    void Cancel(TimerId id) override { timers_.Cancel(id); }
    std::int64_t NowMs() override { return timers_.Now(); }
    bool Move(sim::Router& router, sim::Address to) override {
        if (to == kBroadcast) return false;
        Listen(to);
        router.SetBoundAddress(to);
        return true;
    }
    void Store(sim::Router&) override {}
    void Note(sim::Router&, const std::string&) override {}
    std::uint32_t Random() override { return line_(); }
    const sim::RouterFaults& Faults() override { return faults_; }
    const sim::RouterTiming& Timing() override { return timing_; }

    MemoryNetwork net_;
    ManualLoop loop_;
    std::mt19937 random_;
    std::mt19937 line_{7};
    double loss_;
    double duplicate_;
    std::set<sim::Address> listening_;
    std::unique_ptr<sim::Router> router_;
    sim::VirtualTimers timers_;
    sim::RouterFaults faults_;
    sim::RouterTiming timing_;
};

std::string RouteText(const sim::Route& r) {
    return sim::Dotted(r.netmask) + " " + sim::Dotted(r.match) + " " + sim::Dotted(r.gateway);
}
std::string RouteText(const RouteEntry& r) {
    return std::string(TextOf(r.netmask)) + " " + std::string(TextOf(r.match)) + " " + std::string(TextOf(r.gateway));
}

enum class Ending { Completed, Message, Hung };

struct SessionReport {
    Ending ending = Ending::Hung;
    std::string step;           // where it ended
    int code = 0;               // the notice's code
    bool wrongData = false;     // read lists differ from the router's flash
    bool corrupted = false;     // the flash holds something never written
    bool blocked = false;       // the log-in was refused: an earlier one still held the router
    bool scanMissed = false;    // added by hand after the scan did not find it
    bool leftInLoader = false;  // a failed download left the router in its loader
    bool held = false;          // the router still counts us as logged in (our log-out was lost)
    bool notRunning = false;    // the router ended neither in normal operation nor back from its loader
    bool firmwareTried = false, firmwareDone = false;
};

// The workstation: velmond-sim's router on one side, the tool's session on the other.
class SoakRig {
public:
    SoakRig(double loss, double duplicate, std::uint32_t seed, const std::string& firmwareDir,
            const std::string& password, int outstanding)
        : lan_(loss, duplicate, seed), socket_(lan_.Net().AddHost(kStation)) {
        settings_.localAddress = kStation;
        settings_.netmask = 0xFFFFFF00u;
        settings_.firmwareDirectory = firmwareDir;
        original_ = SoakRouter(password, outstanding);
        lan_.PowerOn(original_);
        session_ = std::make_unique<RouterSession>(socket_, lan_.Loop(), settings_);
        session_->SetBackupDirectory(firmwareDir);
        session_->SetPasswordSupplier([password](RouterSession::PasswordReply reply) { reply(password); });
        subscription_ = session_->Subscribe([this](const SessionEvent& e) {
            if (e.kind == SessionEventKind::Notice) notices_.push_back(e.notice);
            if (e.kind == SessionEventKind::ScanFinished) scanEnded_ = true;
            if (e.kind == SessionEventKind::RouterReplaced) replaced_ = true;
            if (e.kind == SessionEventKind::ConfigurationWritten && e.stored) written_ = e.written;
        });
    }
    ~SoakRig() {
        subscription_.Cancel();
        session_.reset();
    }

    // Scan, log-in with the full read, then (as asked) a write of one route
    // and a firmware download, and the log-out.
    SessionReport Run(int index, bool write, bool firmware) {
        SessionReport report;
        notices_.clear();
        replaced_ = false;

        report.step = "scan";
        // As a user would: scan again when the router is missing, then add it by hand.
        std::size_t position = 0, found = 0;
        for (int scan = 0; scan < 3 && found == 0; ++scan) {
            scanEnded_ = false;
            if (!(session_->Started() ? session_->Rescan() : session_->StartScan())) return Fail(report);
            if (!Wait([&] { return scanEnded_; }, 30000)) return report;
            for (std::size_t p = 1; p <= session_->Routers().Count(); ++p)
                if (session_->Routers().At(p)->addressText == "10.0.0.2") {
                    ++found;
                    position = p;
                }
        }
        EXPECT_LE(found, 1u) << "a router listed twice";
        if (found == 0) {
            report.scanMissed = true;
            position = session_->AddRouter(kRouterAt);
        }

        report.step = "log-in";
        session_->LogIn(position);
        if (!Wait([&] { return Failed() || (session_->State().hasLists && !session_->Busy()); }, 180000)) return report;
        if (Failed()) return Fail(report);
        report.wrongData = !SameAsFlash();

        if (write) {
            report.step = "write";
            written_.reset();
            RouterConfiguration c = session_->State().configuration.Copy();
            const std::size_t slot = static_cast<std::size_t>(index) % c.routes.Count();
            RouteEntry* route = c.routes.ElementAt(slot + 1);
            const std::string gateway = "10.1." + std::to_string(index % 200) + ".1";
            CopyText(route->gateway, gateway);
            if (!session_->WriteConfiguration(std::move(c))) return Fail(report);
            if (!Wait([&] { return Failed() || written_.has_value(); }, 180000)) return report;
            if (Failed()) return Fail(report);
            report.wrongData = report.wrongData || !SameAsFlash();
        }

        // A router added by hand has no hardware address to find its loader
        // by: the session says so.
        if (firmware) {
            report.step = "firmware";
            RouterSettings next = session_->State().configuration.settings;
            CopyText(next.firmwareVersion, TextOf(next.firmwareVersion) == "5.01" ? "5.02" : "5.01");
            report.firmwareTried = true;
            if (session_->ApplyRouterSettings(next) != ApplyOutcome::DownloadStarted) return Fail(report);
            // 787 blocks, each lost datagram or acknowledgement costing the
            // engine's 3 s: at 30 % loss each way close to an hour.
            if (!Wait([&] { return Failed() || replaced_; }, 2 * 3600 * 1000)) return report;
            if (Failed()) return Fail(report);
            report.firmwareDone = true;
        }

        report.step = "log-out";
        session_->LogOut();
        lan_.Advance(15000);
        report.ending = Ending::Completed;
        report.held = lan_.Router().Holder() != 0;
        report.notRunning = lan_.Router().CurrentMode() != sim::Router::Mode::Running;
        report.corrupted = !FlashIntact();
        return report;
    }

private:
    bool Failed() const { return !notices_.empty(); }

    SessionReport& Fail(SessionReport& report) {
        if (!Failed()) return report;
        report.ending = Ending::Message;
        report.code = notices_.front().code;
        report.blocked = notices_.front().id == MessageId::HeldElsewhere;
        // As the user closes the router after a message.
        if (session_->State().hasLists) session_->LogOut();
        lan_.Advance(15000);
        report.held = lan_.Router().Holder() != 0;
        report.notRunning = lan_.Router().CurrentMode() != sim::Router::Mode::Running;
        if (lan_.Router().CurrentMode() == sim::Router::Mode::Loader) {
            // Not stale: the flash is unchanged and the next power-up boots it.
            report.leftInLoader = true;
            sim::RouterFlash flash = lan_.Router().Flash();
            flash.address = kRouterAt;
            lan_.PowerOn(flash);
        }
        report.corrupted = !FlashIntact();
        return report;
    }

    bool Wait(const std::function<bool()>& done, int maxMs) {
        for (int t = 0; t < maxMs; t += kStepMs) {
            if (done()) return true;
            lan_.Advance(kStepMs);
        }
        return done();
    }

    // The lists just read (or written) are what the router holds.
    bool SameAsFlash() {
        const sim::RouterFlash& flash = lan_.Router().Flash();
        const RouterConfiguration& c = session_->State().configuration;
        if (c.targets.Count() != flash.targets.size() || c.routes.Count() != flash.routes.size()) return false;
        for (std::size_t i = 0; i < flash.routes.size(); ++i)
            if (!flash.routes[i] || RouteText(*flash.routes[i]) != RouteText(*c.routes.ElementAt(i + 1))) return false;
        for (std::size_t i = 0; i < flash.targets.size(); ++i)
            if (!flash.targets[i] || TextOf(c.targets.ElementAt(i + 1)->phoneNumber) != flash.targets[i]->phone)
                return false;
        return true;
    }

    // Only what was written: targets and filters as they were, every route
    // as it was but for a gateway of the form the writes use.
    bool FlashIntact() {
        const sim::RouterFlash& flash = lan_.Router().Flash();
        if (flash.targets != original_.targets || flash.filters != original_.filters) return false;
        if (flash.routes.size() != original_.routes.size()) return false;
        for (std::size_t i = 0; i < flash.routes.size(); ++i) {
            if (!flash.routes[i]) return false;
            const sim::Route& now = *flash.routes[i];
            const sim::Route& was = *original_.routes[i];
            if (now.netmask != was.netmask || now.match != was.match) return false;
            if (now.gateway != was.gateway && (now.gateway & 0xFFFF00FFu) != 0x0A010001u) return false;
        }
        return flash.firmware == "5.00" || flash.firmware == "5.01" || flash.firmware == "5.02";
    }

    VirtualLan lan_;
    MemorySocket& socket_;
    AppSettings settings_;
    sim::RouterFlash original_;
    std::unique_ptr<RouterSession> session_;
    Subscription subscription_;
    std::vector<Notice> notices_;
    bool scanEnded_ = false;
    bool replaced_ = false;
    std::optional<int> written_;  // by the last configuration write
};

int SessionsPerRate(int fallback) {
    const char* text = std::getenv("KALDEX_SOAK_SESSIONS");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : fallback;
}

class LossSoak : public ::testing::Test {
protected:
    void SetUp() override {
        InitialiseRecordLists();
        std::string error;
        for (const char* version : {"5.01", "5.02"})
            ASSERT_TRUE(sim::WriteFirmwareFile(std::filesystem::path(dir_.Path()) / ("fw_dss1." + std::string(version)),
                                               sim::FirmwareRecipe{version, true}, error))
                << error;
    }
    TempDirectory dir_;
};

struct Tally {
    int sessions = 0, completed = 0, message = 0, hung = 0, wrongData = 0, corrupted = 0, blocked = 0;
    int scanMissed = 0, leftInLoader = 0, held = 0, notRunning = 0, firmwareTried = 0, firmwareDone = 0;
    std::map<std::string, int> endings;  // "step code"
    void Add(const SessionReport& r) {
        ++sessions;
        completed += r.ending == Ending::Completed;
        message += r.ending == Ending::Message;
        hung += r.ending == Ending::Hung;
        wrongData += r.wrongData;
        corrupted += r.corrupted;
        blocked += r.blocked;
        scanMissed += r.scanMissed;
        leftInLoader += r.leftInLoader;
        held += r.held;
        notRunning += r.notRunning;
        firmwareTried += r.firmwareTried;
        firmwareDone += r.firmwareDone;
        if (r.ending != Ending::Completed) ++endings[r.step + " " + std::to_string(r.code)];
    }
    std::string Endings() const {
        std::string text;
        for (const auto& [what, n] : endings) text += (text.empty() ? "" : ", ") + what + " x" + std::to_string(n);
        return text;
    }
};

// The log-in with the full read, as the loss reports had it.
TEST_F(LossSoak, LogInsWithAFullReadCompleteUnderLoss) {
    const int sessions = SessionsPerRate(100);
    for (const RouterKind& kind : kRouterKinds) {
        for (const std::string password : {"", "geheim"}) {
            std::printf("log-in + full read, 8 targets, 16 routes%s, %d sessions per rate; %s\n",
                        password.empty() ? "" : ", with a password", sessions, kind.text);
            std::printf("loss each way | completed | ended with a message | hung | endings\n");
            for (const double loss : {0.0, 0.05, 0.10, 0.20}) {
                SoakRig rig(loss, 0.0, 1000u + static_cast<std::uint32_t>(loss * 100), dir_.Path(), password,
                            kind.outstanding);
                Tally tally;
                for (int i = 0; i < sessions; ++i) tally.Add(rig.Run(i, false, false));
                std::printf("%12.0f%% | %9d | %20d | %4d | %s\n", loss * 100, tally.completed, tally.message,
                            tally.hung, tally.Endings().c_str());
                EXPECT_EQ(tally.hung, 0) << kind.text;
                EXPECT_EQ(tally.wrongData, 0) << kind.text;
                EXPECT_EQ(tally.blocked, 0) << kind.text;
                // What fails is one request lost three times over, never the
                // loss of an acknowledgement.
                for (const auto& [ending, n] : tally.endings)
                    EXPECT_EQ(ending, "log-in 8888") << "at " << loss << "; " << kind.text;
                if (loss <= 0.10) {
                    EXPECT_GE(tally.completed * 100, sessions * 98) << "at " << loss << "; " << kind.text;
                }
            }
        }
    }
}

// Scan, log-in, read, write and firmware, from no loss to 30 %, with duplicates.
// Up to 10 % loss every session leaves the router in normal operation on its
// old or new firmware, never in its loader and never held by us; beyond, every
// session still ends by itself, and nothing is corrupted or stranded.
TEST_F(LossSoak, WholeSessionsEndCleanlyAndLeaveTheRouterWhole) {
    const int sessions = SessionsPerRate(10);
    for (const RouterKind& kind : kRouterKinds) {
        for (const bool firmware : {false, true}) {
            std::printf("scan, log-in, read, write%s; %d sessions per rate, duplication = loss / 2; %s\n",
                        firmware ? ", firmware" : "", sessions, kind.text);
            std::printf(
                "loss each way | sessions | completed | ended with a message | hung | wrong data | "
                "corrupted | blocked | held after | scan missed | left in loader | downloads done | "
                "endings\n");
            for (const double loss : {0.0, 0.02, 0.05, 0.10, 0.20, 0.30}) {
                SoakRig rig(loss, loss / 2, 2000u + static_cast<std::uint32_t>(loss * 100), dir_.Path(), "",
                            kind.outstanding);
                Tally tally;
                for (int i = 0; i < sessions; ++i) tally.Add(rig.Run(i, true, firmware));
                std::printf(
                    "%12.0f%% | %8d | %9d | %20d | %4d | %10d | %9d | %7d | %10d | %11d | %14d | %7d of %4d | %s\n",
                    loss * 100, tally.sessions, tally.completed, tally.message, tally.hung, tally.wrongData,
                    tally.corrupted, tally.blocked, tally.held, tally.scanMissed, tally.leftInLoader,
                    tally.firmwareDone, tally.firmwareTried, tally.Endings().c_str());
                const std::string at = "at " + std::to_string(loss) + "; " + kind.text;
                EXPECT_EQ(tally.hung, 0) << at;
                EXPECT_EQ(tally.wrongData, 0) << at;
                EXPECT_EQ(tally.corrupted, 0) << at;
                EXPECT_EQ(tally.blocked, 0) << at;
                EXPECT_EQ(tally.leftInLoader, 0) << at;
                if (loss == 0.0) {
                    EXPECT_EQ(tally.completed, sessions) << at;
                }
                if (loss <= 0.10) {
                    EXPECT_EQ(tally.held, 0) << at;
                    EXPECT_EQ(tally.notRunning, 0) << at;
                }
                if (firmware && loss <= 0.05) {
                    EXPECT_GE(tally.firmwareDone * 100, tally.firmwareTried * 99) << at;
                } else if (firmware && loss <= 0.10) {
                    EXPECT_GE(tally.firmwareDone * 100, tally.firmwareTried * 95) << at;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kaldex::test
