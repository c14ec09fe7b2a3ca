// The system's name service (c-ares) on the poll loop against name servers
// on loopback that never answer, say "no such name" late, or answer from a
// table: every lookup ends within its bound, the hosts file answers at
// once (c-ares reads /etc/hosts as the C library does), and names that come
// reach the watchers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/local_name_server.h"
#include "transport/address.h"
#include "transport/name_resolver.h"
#include "transport/posix_socket.h"

namespace kaldex {
namespace {

using namespace std::chrono_literals;
using test::LocalNameServer;
using Clock = std::chrono::steady_clock;

constexpr Ipv4Value kUnknown = 0x0A010203u;  // 10.1.2.3

// Whether the system's hosts file gives 127.0.0.1 the name localhost.
bool HostsFileHasLocalhost() {
    std::ifstream hosts("/etc/hosts");
    for (std::string line; std::getline(hosts, line);) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string address, name;
        if (!(fields >> address) || address != "127.0.0.1") continue;
        while (fields >> name)
            if (name == "localhost") return true;
    }
    return false;
}

// Points c-ares at the server.
class NameServiceOverUdp : public ::testing::Test {
protected:
    void Use(const LocalNameServer& server) {
        ASSERT_TRUE(server.Running());
        ::setenv("KALDEX_NAME_SERVERS", server.Spec().c_str(), 1);
    }
    void TearDown() override {
        SetNameResolution(false);
        UseNameService(nullptr);
        ::unsetenv("KALDEX_NAME_SERVERS");
    }

    // The reply of one reverse lookup, and how long it took.
    struct Reply {
        bool came = false;
        bool atOnce = false;
        std::optional<std::string> name;
        Clock::duration took{};
    };
    Reply LookUp(AresNameService& service, Ipv4Value address, std::chrono::milliseconds patience) {
        Reply reply;
        const auto start = Clock::now();
        bool inside = true;
        service.LookUpName(address, [&](std::optional<std::string> name) {
            reply.came = true;
            reply.atOnce = inside;
            reply.name = std::move(name);
            reply.took = Clock::now() - start;
        });
        inside = false;
        loop.RunUntil([&] { return reply.came; }, patience);
        return reply;
    }

    PollLoop loop;
};

TEST_F(NameServiceOverUdp, TheHostsFileAnswersAtOnceAndNoServerIsAsked) {
    if (!HostsFileHasLocalhost()) GTEST_SKIP() << "/etc/hosts does not name 127.0.0.1 localhost";
    LocalNameServer silent(LocalNameServer::Mode::Silent);
    Use(silent);
    AresNameService service(loop);
    ASSERT_TRUE(service.Ready());
    const Reply reply = LookUp(service, 0x7F000001u, 100ms);
    EXPECT_TRUE(reply.atOnce);
    EXPECT_EQ(reply.name, "localhost");
    EXPECT_EQ(service.WaitForAddress("localhost", kNameWait), 0x7F000001u);
    EXPECT_EQ(silent.Queries(), 0);
}

TEST_F(NameServiceOverUdp, ASilentServerEndsEveryLookupWithinItsBound) {
    LocalNameServer silent(LocalNameServer::Mode::Silent);
    Use(silent);
    AresNameService service(loop);
    UseNameService(&service);
    SetNameResolution(true);

    // Through the address layer: the address at once, the lookup under way.
    const auto start = Clock::now();
    EXPECT_EQ(AddressToName(kUnknown), "10.1.2.3");
    EXPECT_LT(Clock::now() - start, 100ms);
    EXPECT_EQ(PendingNameLookups(), 1u);
    EXPECT_TRUE(loop.RunUntil([] { return PendingNameLookups() == 0; }, kNameWait + 1s));
    EXPECT_GT(silent.Queries(), 0);
    EXPECT_EQ(AddressToName(kUnknown), "10.1.2.3");
    EXPECT_EQ(PendingNameLookups(), 0u) << "the failure is remembered";

    // A typed name waits no longer than it is allowed to.
    const auto typed = Clock::now();
    EXPECT_EQ(service.WaitForAddress("nirgends.test", 500ms), std::nullopt);
    EXPECT_LT(Clock::now() - typed, 1500ms);
}

TEST_F(NameServiceOverUdp, NoSuchNameLateIsAFailureAtThatTime) {
    LocalNameServer late(LocalNameServer::Mode::NoSuchName, 50ms);
    Use(late);
    AresNameService service(loop);
    const Reply reply = LookUp(service, kUnknown, kNameWait + 1s);
    ASSERT_TRUE(reply.came);
    EXPECT_FALSE(reply.atOnce);
    EXPECT_EQ(reply.name, std::nullopt);
    EXPECT_LT(reply.took, kNameWait) << "the answer ended it, not the bound";
    EXPECT_EQ(service.WaitForAddress("nirgends.test", kNameWait), std::nullopt);
}

TEST_F(NameServiceOverUdp, NamesThatComeReachTheWatchers) {
    LocalNameServer server(LocalNameServer::Mode::Table, 50ms, {{"10.1.2.3", "alpha.test"}});
    Use(server);
    AresNameService service(loop);
    UseNameService(&service);
    SetNameResolution(true);
    std::vector<std::string> heard;
    NameWatch watch([&](const ResolvedName& n) { heard.push_back(FormatDotted(n.address) + " " + n.name); });

    EXPECT_EQ(AddressToName(kUnknown), "10.1.2.3");
    EXPECT_TRUE(loop.RunUntil([&] { return !heard.empty(); }, kNameWait));
    EXPECT_EQ(heard, std::vector<std::string>{"10.1.2.3 alpha.test"});
    EXPECT_EQ(AddressToName(kUnknown), "alpha.test");
    EXPECT_EQ(ResolveAddress("alpha.test"), kUnknown);  // from the cache
    EXPECT_EQ(service.WaitForAddress("alpha.test", kNameWait), kUnknown);
}

TEST_F(NameServiceOverUdp, UnreadableServersLeaveNamesUnresolved) {
    ::setenv("KALDEX_NAME_SERVERS", "kein server", 1);
    AresNameService service(loop);
    EXPECT_FALSE(service.Ready());
    const Reply reply = LookUp(service, 0x7F000001u, 100ms);
    EXPECT_TRUE(reply.atOnce);
    EXPECT_EQ(reply.name, std::nullopt);
    EXPECT_EQ(service.WaitForAddress("localhost", kNameWait), std::nullopt);
}

}  // namespace
}  // namespace kaldex
