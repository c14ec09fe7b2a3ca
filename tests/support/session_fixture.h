#pragma once
// A router session on the memory network with manual ticks: scripted
// routers, the workstation's settings, and every event the session reports,
// recorded in order. Tests add their routers in SetUp or in the test.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/router_session.h"
#include "support/fake_router.h"
#include "support/memory_network.h"
#include "support/temp_directory.h"

namespace kaldex::test {

class SessionTest : public ::testing::Test {
protected:
    SessionTest();
    void SetUp() override;
    void TearDown() override;

    FakeRouter& AddRouter(Ipv4Value address, HardwareAddress hardware);
    // The first router added.
    FakeRouter& Router() { return *routers.front(); }

    // Hands over every datagram until the network is quiet.
    void Settle();
    // n seconds pass, each followed by Settle().
    void Tick(int n);
    // A scan that has ended (four seconds).
    void Scan();
    // Scan and log-in to the router at the position; events cleared afterwards.
    void ScanAndLogIn(std::size_t position = 1);

    std::vector<SessionEventKind> Kinds() const;
    std::size_t Count(SessionEventKind kind) const;
    std::vector<std::string> NoticeTexts() const;
    // The last log-in result: true open, false closed, nothing if none came.
    std::optional<bool> LoginOpen() const;

    TempDirectory firmwareDir;
    MemoryNetwork net{kLanBroadcast};
    ManualLoop loop;
    MemorySocket& socket;
    std::vector<std::unique_ptr<FakeRouter>> routers;
    AppSettings settings;
    std::unique_ptr<RouterSession> session;
    Subscription subscription;
    std::vector<SessionEvent> events;
};

}  // namespace kaldex::test
