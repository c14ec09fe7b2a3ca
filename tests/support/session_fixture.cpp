/*
 * Builds a RouterSession at the workstation address on a broadcast-capable memory network, with a
 * temporary firmware directory, records every event it publishes, and drives it with ticks and
 * pumps. Sockets and routers come from the same network, so scripted routers see the session's
 * datagrams. TearDown cancels the subscription before destroying the session, so no event is
 * recorded during destruction.
 */
#include "support/session_fixture.h"

namespace kaldex::test {

SessionTest::SessionTest() : socket(net.AddHost(kWorkstation)) {}

void SessionTest::SetUp() {
    ASSERT_FALSE(firmwareDir.Path().empty());
    settings.localAddress = kWorkstation;
    settings.netmask = kLanMask;
    settings.firmwareDirectory = firmwareDir.Path();
    session = std::make_unique<RouterSession>(socket, loop, settings);
    subscription = session->Subscribe([this](const SessionEvent& e) { events.push_back(e); });
}

void SessionTest::TearDown() {
    subscription.Cancel();
    session.reset();
}

FakeRouter& SessionTest::AddRouter(Ipv4Value address, HardwareAddress hardware) {
    routers.push_back(std::make_unique<FakeRouter>(net, loop, address));
    routers.back()->hardware = hardware;
    return *routers.back();
}

void SessionTest::Settle() {
    for (int round = 0; round < 20; ++round) loop.Pump();
}

void SessionTest::Tick(int n) {
    for (int i = 0; i < n; ++i) {
        loop.Tick();
        Settle();
    }
}

void SessionTest::Scan() {
    // StartScan must succeed and four one-second ticks must end the scan, or the test stops here.
    ASSERT_TRUE(session->StartScan());
    Tick(4);
    ASSERT_FALSE(session->Scanning());
}

void SessionTest::ScanAndLogIn(std::size_t position) {
    Scan();
    session->LogIn(position);
    Settle();
    ASSERT_TRUE(session->LoggedIn());
    ASSERT_TRUE(session->State().hasLists);
    // Cleared only after every check passes, so the test starts from an empty record.
    events.clear();
}

std::vector<SessionEventKind> SessionTest::Kinds() const {
    std::vector<SessionEventKind> kinds;
    for (const SessionEvent& e : events) kinds.push_back(e.kind);
    return kinds;
}

std::size_t SessionTest::Count(SessionEventKind kind) const {
    std::size_t n = 0;
    for (const SessionEvent& e : events) n += e.kind == kind;
    return n;
}

std::vector<std::string> SessionTest::NoticeTexts() const {
    std::vector<std::string> texts;
    for (const SessionEvent& e : events)
        if (e.kind == SessionEventKind::Notice) texts.push_back(e.notice.Text());
    return texts;
}

// The last result wins: results open then closed give false.
std::optional<bool> SessionTest::LoginOpen() const {
    std::optional<bool> open;
    for (const SessionEvent& e : events)
        if (e.kind == SessionEventKind::LoginResult) open = e.open;
    return open;
}

}  // namespace kaldex::test
