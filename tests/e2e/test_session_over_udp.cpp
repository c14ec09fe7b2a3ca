// The router session on the command-line stack: the POSIX socket and the
// poll loop, no Qt, against velmond-sim's demo routers over real UDP on
// loopback. What a command-line program does: scan, open a router with a
// password, read its configuration, close it.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "config/record_list.h"
#include "config/text.h"
#include "session/monitor_texts.h"
#include "session/router_session.h"
#include "sim/simulator.h"
#include "transport/posix_socket.h"

namespace kaldex {
namespace {

using namespace std::chrono_literals;

constexpr Ipv4Value kWorkstation = 0x7F000001u;  // 127.0.0.1
constexpr Ipv4Value kHamburg = 0x7F000802u;      // 127.0.8.2, no password
constexpr Ipv4Value kBremen = 0x7F000803u;       // 127.0.8.3, password "geheim"

class SessionOverUdp : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SimulatorOptions options;
        options.routers = {sim::DemoRouters()[0], sim::DemoRouters()[1]};  // in memory only
        options.addresses = {kHamburg, kBremen};
        options.overviewSilent = {kBremen};
        options.timing.dialStep = 200;
        options.timing.connect = 300;
        simulator = std::make_unique<sim::Simulator>(options);
        std::string error;
        ASSERT_TRUE(simulator->Start(error)) << error;
        simulator->Watch(loop);

        InitialiseRecordLists();  // the program's start-up step
        settings.localAddress = kWorkstation;
        settings.netmask = 0xFF000000u;  // scans go to 127.255.255.255
        settings.firmwareDirectory = ".";
        session = std::make_unique<RouterSession>(socket, loop, settings);
        subscription = session->Subscribe([this](const SessionEvent& e) {
            if (e.kind == SessionEventKind::LoginResult) open = e.open;
            if (e.kind == SessionEventKind::Notice) notices.push_back(e.notice.Text());
            if (e.kind == SessionEventKind::LineStatus) lastStatus = e.lineStatus;
            if (e.kind == SessionEventKind::OverviewFinished) overviewDone = true;
        });
    }
    void TearDown() override {
        subscription.Cancel();
        session.reset();
        simulator.reset();
    }

    // Runs the session and the routers until done holds.
    bool Run(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            loop.RunUntil(done, 20ms);
            simulator->Poll(0ms);
        }
        return true;
    }

    std::size_t PositionOf(Ipv4Value address) const {
        for (std::size_t p = 1; p <= session->Routers().Count(); ++p)
            if (session->Routers().At(p)->addressText == FormatDotted(address)) return p;
        return 0;
    }

    PosixUdpSocket socket;  // 0.0.0.0:1532, as the tool binds it
    PollLoop loop;
    AppSettings settings;
    std::unique_ptr<sim::Simulator> simulator;
    std::unique_ptr<RouterSession> session;
    Subscription subscription;
    std::optional<bool> open;
    std::vector<std::string> notices;
    std::optional<LineStatus> lastStatus;
    bool overviewDone = false;
};

TEST_F(SessionOverUdp, ScanOpenWithPasswordReadAndClose) {
    ASSERT_TRUE(session->StartScan()) << "errno " << session->SocketError();
    ASSERT_TRUE(Run([this] { return !session->Scanning(); }, 10s));
    const std::size_t bremen = PositionOf(kBremen);
    ASSERT_NE(bremen, 0u);
    ASSERT_NE(PositionOf(kHamburg), 0u);

    int asked = 0;
    session->SetPasswordSupplier([&](RouterSession::PasswordReply reply) {
        ++asked;
        reply("geheim");
    });
    session->LogIn(bremen);
    ASSERT_TRUE(Run([this] { return open.has_value(); }, 10s));
    ASSERT_TRUE(*open) << (notices.empty() ? "" : notices.front());
    EXPECT_EQ(asked, 1);
    const LoginState& state = session->State();
    EXPECT_TRUE(state.hasLists);
    EXPECT_EQ(state.configuration.targets.Count(), state.targetCount);
    EXPECT_EQ(TextOf(state.configuration.settings.password), "geheim");
    EXPECT_EQ(state.addressText, "127.0.8.3");

    // The log-out frees the router: the next log-in is a fresh one.
    session->LogOut();
    EXPECT_FALSE(session->State().hasLists);
    open.reset();
    session->LogIn(bremen);
    ASSERT_TRUE(Run([this] { return open.has_value(); }, 10s));
    EXPECT_TRUE(*open);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(notices.empty());
    session->Shutdown();
}

TEST_F(SessionOverUdp, OverviewAndMonitoringOfACall) {
    ASSERT_TRUE(session->StartScan()) << "errno " << session->SocketError();
    ASSERT_TRUE(Run([this] { return !session->Scanning(); }, 10s));
    const std::size_t hamburg = PositionOf(kHamburg);
    const std::size_t bremen = PositionOf(kBremen);
    ASSERT_NE(hamburg, 0u);
    ASSERT_NE(bremen, 0u);

    // The overview: Bremen keeps quiet and is named by its hardware address.
    ASSERT_TRUE(session->StartOverview());
    ASSERT_TRUE(Run([this] { return overviewDone; }, 6s));
    session->EndOverview();
    const std::string hamburgBlock =
        "Hostname:\t127.0.8.2\r\nFirmware:\t4.12 / DSS1\r\nKanal 1: Frei\r\nKanal 2: Frei\r\n\r\n";
    const std::string bremenLine = "Router 00-80-12-4e-00-02 antwortet nicht.\r\n";
    EXPECT_EQ(OverviewText(session->Routers()),
              hamburg < bremen ? hamburgBlock + bremenLine : bremenLine + hamburgBlock);

    // A call from dialling to hang-up, as the status reports show it.
    session->LogIn(hamburg);
    ASSERT_TRUE(Run([this] { return open.has_value(); }, 10s));
    ASSERT_TRUE(*open);
    sim::Router& router = simulator->RouterAt(0);
    session->StartStatus();
    session->ConnectTarget(0);
    ASSERT_TRUE(
        Run([this] { return lastStatus && lastStatus->channel[0].state == 3 && lastStatus->channel[0].duration >= 1; },
            8s));
    EXPECT_EQ(lastStatus->channel[0].phoneNumber, "0421556677");
    EXPECT_EQ(lastStatus->channel[0].partner, "10.2.0.1");
    EXPECT_TRUE(router.StatusOn());
    session->DisconnectChannel(0);
    ASSERT_TRUE(Run([this] { return lastStatus->channel[0].state == 0; }, 5s));

    // Accounting: the call is counted; a reset read reports it once more, the next read zeros.
    session->ReadAccounting(false);
    ASSERT_TRUE(Run([this] { return session->AccountingReadsPending() == 0; }, 5s));
    const TargetList& read = session->LastAccounting();
    ASSERT_EQ(read.Count(), 4u);
    EXPECT_EQ(read.ElementAt(1)->accounting[1], 1u);  // one call out
    EXPECT_GE(read.ElementAt(1)->accounting[0], 1u);  // charged
    const std::uint32_t packets = read.ElementAt(1)->accounting[3];
    EXPECT_GT(packets, 0u);
    session->ReadAccounting(true);
    session->ReadAccounting(false);  // waits for the first
    ASSERT_TRUE(Run([this] { return session->AccountingReadsPending() == 0; }, 5s));
    for (const ConnectionTarget* t : session->State().configuration.targets)
        for (const std::uint32_t c : t->accounting) EXPECT_EQ(c, 0u);

    // Stopping the reports reaches the router.
    session->StopStatus();
    ASSERT_TRUE(Run([&] { return !router.StatusOn(); }, 5s));
    EXPECT_TRUE(notices.empty()) << notices.front();
    session->Shutdown();
}

}  // namespace
}  // namespace kaldex
