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

}  // namespace
}  // namespace kaldex
