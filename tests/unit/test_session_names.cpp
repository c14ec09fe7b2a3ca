// Names on the memory network with a name service that answers late or
// never: the session lists routers and logs in at once with addresses,
// shows names when they come, and nothing it does waits for a name.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "config/text.h"
#include "session/router_session.h"
#include "support/fake_names.h"
#include "support/session_fixture.h"

namespace kaldex::test {
namespace {

using namespace std::chrono_literals;

constexpr Ipv4Value kPartner = 0x0A000063u;  // 10.0.0.99, a target's host and a route's gateway
constexpr Ipv4Value kServer = 0x0A000064u;   // 10.0.0.100, a host route and a filter's host match

HardwareAddress Hardware(std::uint8_t last) { return {0x00, 0x80, 0x12, 0x00, 0x00, last}; }

class SessionNames : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Nothing on the loop may wait for a name.
        names.waitAllowed = false;
    }

    std::vector<SessionEvent> Of(SessionEventKind kind) const {
        std::vector<SessionEvent> found;
        for (const SessionEvent& e : events)
            if (e.kind == kind) found.push_back(e);
        return found;
    }
    const RouterConfiguration& Held() const { return session->State().configuration; }

    FakeNameService names;
    ScopedNameResolution resolution{names};
};

TEST_F(SessionNames, RowsShowAddressesAtOnceAndNamesWhenTheyCome) {
    names.AnswerLate(loop, 2500ms);
    names.names = {{0x0A000005u, "alpha.lan"}, {0x0A000007u, "gamma.lan"}};
    AddRouter(0x0A000005u, Hardware(5));
    AddRouter(0x0A000006u, Hardware(6));
    AddRouter(0x0A000007u, Hardware(7)).holder = kOtherWorkstation;

    ASSERT_TRUE(session->StartScan());
    Settle();
    std::vector<std::string> rows;
    for (const SessionEvent& e : Of(SessionEventKind::RouterFound)) rows.push_back(e.router->rowText);
    EXPECT_EQ(rows, (std::vector<std::string>{" 00-80-12-00-00-05\t10.0.0.5 ", " 00-80-12-00-00-06\t10.0.0.6 ",
                                              "(00-80-12-00-00-07\t10.0.0.7)"}));
    EXPECT_TRUE(Of(SessionEventKind::NamesResolved).empty());

    // The names come while the scan goes on; a failure leaves the address.
    Tick(2);
    EXPECT_TRUE(Of(SessionEventKind::NamesResolved).empty());
    loop.Advance(500ms);
    const std::vector<SessionEvent> resolved = Of(SessionEventKind::NamesResolved);
    ASSERT_EQ(resolved.size(), 2u);
    EXPECT_EQ(resolved[0].name.name, "alpha.lan");
    ASSERT_EQ(resolved[0].renamed.size(), 1u);
    EXPECT_EQ(resolved[0].renamed[0].first, 1u);
    EXPECT_EQ(resolved[0].renamed[0].second.rowText, " 00-80-12-00-00-05\talpha.lan ");
    ASSERT_EQ(resolved[1].renamed.size(), 1u);
    EXPECT_EQ(resolved[1].renamed[0].first, 3u);
    EXPECT_EQ(resolved[1].renamed[0].second.rowText, "(00-80-12-00-00-07\tgamma.lan)");

    // The scan's later answers find the renamed rows: nobody is listed twice.
    Tick(2);
    ASSERT_FALSE(session->Scanning());
    EXPECT_EQ(Of(SessionEventKind::RouterFound).size(), 3u);
    EXPECT_EQ(session->Routers().Count(), 3u);
    EXPECT_EQ(session->Routers().At(1)->addressText, "alpha.lan");
    EXPECT_EQ(session->Routers().At(2)->addressText, "10.0.0.6");
    EXPECT_EQ(names.reverse[0x0A000006u], 1) << "the failure is remembered";

    // A router added by hand stays dotted, as before.
    names.names[0x0A000008u] = "delta.lan";
    const std::size_t added = session->AddRouter(0x0A000008u);
    AddressToName(0x0A000008u);
    loop.Advance(2500ms);
    EXPECT_EQ(session->Routers().At(added)->addressText, "10.0.0.8");
}

TEST_F(SessionNames, ANameServiceThatNeverAnswersHoldsUpNothing) {
    names.NeverAnswer();
    for (std::uint8_t last = 2; last < 12; ++last) AddRouter(0x0A000000u + last, Hardware(last));
    FakeRouter& first = Router();
    first.targets = {TargetEntry(kPartner, "0621", 1500, 8, 7), TargetEntry(0x0A000065u, "0622", 1500, 8, 7)};
    first.routes = {Cat({Be32(0), Be32(0), Be32(kPartner)}), Cat({Be32(0xFFFFFFFFu), Be32(kServer), Be32(kPartner)})};
    first.filters = {Cat({Be32(0xFFFFFFFFu), Be32(kServer), Be32(0xFFFFFF00u), Be32(0x0A000000u), Bytes(6, 0)}),
                     Cat({Bytes(16, 0), Bytes{0, 1}, Bytes(4, 0)})};

    // Every router listed with its address, then a complete log-in.
    Scan();
    ASSERT_EQ(session->Routers().Count(), 10u);
    for (std::size_t p = 1; p <= 10; ++p)
        EXPECT_EQ(session->Routers().At(p)->addressText, FormatDotted(0x0A000000u + 1 + p));
    session->LogIn(1);
    Settle();
    ASSERT_TRUE(session->LoggedIn());
    ASSERT_TRUE(session->State().hasLists);
    EXPECT_EQ(TextOf(Held().targets.ElementAt(1)->hostName), "10.0.0.99");
    EXPECT_EQ(TextOf(Held().routes.ElementAt(2)->match), "10.0.0.100");
    EXPECT_TRUE(names.waited.empty());

    // Long after, a name comes: every text that still shows that address
    // takes it, in the working lists and the snapshots alike.
    events.clear();
    names.AnswerNow(kPartner, "partner.lan");
    names.AnswerNow(kServer, "server.lan");
    ASSERT_EQ(Of(SessionEventKind::NamesResolved).size(), 2u);
    EXPECT_TRUE(Of(SessionEventKind::NamesResolved)[0].renamed.empty());
    const RouterConfiguration& c = Held();
    EXPECT_EQ(TextOf(c.targets.ElementAt(1)->hostName), "partner.lan");
    EXPECT_EQ(TextOf(c.targetSnapshot.ElementAt(1)->hostName), "partner.lan");
    EXPECT_EQ(TextOf(c.targets.ElementAt(2)->hostName), "10.0.0.101");
    EXPECT_EQ(TextOf(c.routes.ElementAt(1)->gateway), "partner.lan");
    EXPECT_EQ(TextOf(c.routeSnapshot.ElementAt(1)->match), "0.0.0.0");
    EXPECT_EQ(TextOf(c.routes.ElementAt(2)->match), "server.lan");  // under the host mask
    EXPECT_EQ(TextOf(c.filterSnapshot.ElementAt(1)->sendMatch), "server.lan");
    EXPECT_EQ(TextOf(c.filters.ElementAt(1)->receiveMatch), "10.0.0.0");

    // Nothing looks changed; an edited target goes out with the address its
    // name stands for, from the cache.
    events.clear();
    ASSERT_TRUE(session->WriteConfiguration(Held().Copy()));
    ASSERT_EQ(Of(SessionEventKind::ConfigurationWritten).size(), 1u);
    EXPECT_EQ(Of(SessionEventKind::ConfigurationWritten)[0].written, 0);
    RouterConfiguration edited = Held().Copy();
    CopyText(edited.targets.ElementAt(1)->phoneNumber, "0699");
    ASSERT_TRUE(session->WriteConfiguration(std::move(edited)));
    Settle();
    EXPECT_EQ(first.writes, 1);
    ASSERT_FALSE(first.targets.empty());
    EXPECT_EQ(Bytes(first.targets[0].begin(), first.targets[0].begin() + 4), Be32(kPartner));
    EXPECT_TRUE(names.waited.empty());
}

TEST_F(SessionNames, TheSelectedRowsTextFollowsItsName) {
    names.AnswerLate(loop, 5000ms);
    names.names = {{0x0A000005u, "alpha.lan"}};
    AddRouter(0x0A000005u, Hardware(5));
    Scan();
    session->SelectRouter(1);
    EXPECT_EQ(session->State().addressText, "10.0.0.5");
    Tick(2);
    EXPECT_EQ(session->State().addressText, "alpha.lan");

    // At log-in it becomes the dotted address again.
    session->LogIn(1);
    Settle();
    ASSERT_TRUE(session->LoggedIn());
    EXPECT_EQ(session->State().addressText, "10.0.0.5");
}

}  // namespace
}  // namespace kaldex::test
