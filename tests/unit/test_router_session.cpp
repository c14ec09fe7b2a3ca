// The router session without any window: scan with deduplication, log-in
// with and without password, refusals, errors and log-out, on the memory
// network with manual ticks.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/text.h"
#include "session/router_session.h"
#include "support/fake_names.h"
#include "support/session_fixture.h"

namespace kaldex::test {
namespace {

constexpr Ipv4Value kRouterAddress = 0x0A000005;  // 10.0.0.5
const HardwareAddress kRouterHardware{0x00, 0x80, 0x12, 0x34, 0x56, 0x78};

// The German texts the session reports, as the user reads them.
constexpr const char* kWrongPassword = "Falsches Paßwort - Öffnen nicht möglich";
constexpr const char* kFlashFailed = "Das Schreiben in das Flash-ROM ist fehlgeschlagen!";

class RouterSessionTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        AddRouter(kRouterAddress, kRouterHardware);
    }

    // The password requests wait in `asked` until the test answers them.
    void KeepPasswordRequests() {
        session->SetPasswordSupplier([this](RouterSession::PasswordReply reply) { asked.push_back(std::move(reply)); });
    }
    const RouterSettings& Settings() const { return session->State().configuration.settings; }
    void LogIn(std::size_t position = 1) {
        events.clear();
        session->LogIn(position);
        Settle();
    }

    std::vector<RouterSession::PasswordReply> asked;
};

std::vector<std::string> RowTexts(const RouterList& list) {
    std::vector<std::string> rows;
    list.ForEach([&](const RouterEntry& e) { rows.push_back(e.rowText); });
    return rows;
}

TEST_F(RouterSessionTest, ScanListsEachRouterOnceAndRescanStartsAfresh) {
    FakeRouter& held = AddRouter(0x0A000006, {0, 0x80, 0x12, 0, 0, 6});
    held.holder = kOtherWorkstation;
    FakeRouter& mine = AddRouter(0x0A000007, {0, 0x80, 0x12, 0, 0, 7});
    mine.holder = kWorkstation;
    mine.reportedAddress = 0;
    Scan();

    // Three requests, three answers from each router: one entry each.
    EXPECT_EQ(RowTexts(session->Routers()),
              (std::vector<std::string>{" 00-80-12-34-56-78\t10.0.0.5 ", "(00-80-12-00-00-06\t10.0.0.6)",
                                        " 00-80-12-00-00-07\t--------- (im Lader) "}));
    EXPECT_EQ(Kinds(), (std::vector<SessionEventKind>{SessionEventKind::ScanStarted, SessionEventKind::RouterFound,
                                                      SessionEventKind::RouterFound, SessionEventKind::RouterFound,
                                                      SessionEventKind::ScanFinished}));
    // Each find carries its entry as listed.
    std::vector<std::string> carried;
    for (const SessionEvent& e : events)
        if (e.router) carried.push_back(e.router->rowText);
    EXPECT_EQ(carried, RowTexts(session->Routers()));
    const RouterEntry* own = session->Routers().At(3);
    EXPECT_EQ(own->addressText, "");
    EXPECT_TRUE(own->exclusiveHere);
    // Only the loader answers without an address.
    EXPECT_TRUE(own->inLoader);
    EXPECT_FALSE(session->Routers().At(1)->inLoader);
    EXPECT_FALSE(session->Routers().At(2)->exclusiveHere);

    // By hand: dotted, dashes, once; an address of 0 adds nothing.
    EXPECT_EQ(session->AddRouter(0x0A010203), 4u);
    ASSERT_EQ(events.back().kind, SessionEventKind::RouterAdded);
    ASSERT_TRUE(events.back().router.has_value());
    EXPECT_EQ(events.back().router->rowText, " -----------------\t10.1.2.3 ");
    EXPECT_EQ(session->AddRouter(0x0A010203), 0u);
    EXPECT_EQ(session->AddRouter(0), 0u);
    EXPECT_EQ(session->Routers().At(4)->rowText, " -----------------\t10.1.2.3 ");

    events.clear();
    routers[1]->answersScans = false;
    ASSERT_TRUE(session->Rescan());
    EXPECT_EQ(session->Routers().Count(), 0u);
    Tick(4);
    EXPECT_EQ(session->Routers().Count(), 2u);
    EXPECT_EQ(events.back().kind, SessionEventKind::ScanFinished);
}

// A full receive buffer drops answers. The end of the scan and of the
// overview query says how many were dropped while it ran: never silent,
// and nothing when none were.
TEST_F(RouterSessionTest, ScanAndOverviewEndsReportTheDatagramsDroppedMeanwhile) {
    for (std::uint8_t i = 6; i < 10; ++i) AddRouter(0x0A000000u + i, {0, 0x80, 0x12, 0, 0, i});
    for (auto& router : routers) router->overview = Bytes(60);
    const auto dropped = [this](SessionEventKind end) -> std::optional<std::uint64_t> {
        for (const SessionEvent& e : events)
            if (e.kind == end) return e.dropped;
        return std::nullopt;
    };
    Scan();
    EXPECT_EQ(session->Routers().Count(), 5u);
    EXPECT_EQ(dropped(SessionEventKind::ScanFinished), 0u);

    // Room for two: our own broadcast and the first answer; the other four
    // answers to each of the three requests are dropped.
    socket.capacity = 2;
    events.clear();
    ASSERT_TRUE(session->Rescan());
    Tick(4);
    EXPECT_EQ(session->Routers().Count(), 1u);
    EXPECT_EQ(dropped(SessionEventKind::ScanFinished), 12u);

    // Two queries, four answers dropped each.
    events.clear();
    ASSERT_TRUE(session->StartOverview());
    Tick(3);
    EXPECT_EQ(dropped(SessionEventKind::OverviewFinished), 8u);

    // Drops between scans belong to none.
    for (int i = 0; i < 3; ++i) net.Inject({kRouterAddress, kWorkstation, Frame(0x3031, 0, Bytes(16))});
    Settle();
    socket.capacity = 0;
    events.clear();
    ASSERT_TRUE(session->Rescan());
    Tick(4);
    EXPECT_EQ(session->Routers().Count(), 5u);
    EXPECT_EQ(dropped(SessionEventKind::ScanFinished), 0u);
}

TEST_F(RouterSessionTest, LogInReadsTheConfigurationIntoTheLoginState) {
    Router().targets = {TargetEntry(0x0A000063, "0621", 1500, 8, 7)};
    Router().routes = {Cat({Be32(0xFFFFFF00u), Be32(0x0A010100u), Be32(0x0A000005u)})};
    Router().holder = kWorkstation;
    Scan();
    LogIn();

    EXPECT_EQ(Kinds(), (std::vector<SessionEventKind>{SessionEventKind::BusyChanged, SessionEventKind::BusyChanged,
                                                      SessionEventKind::LoginResult}));
    EXPECT_TRUE(events[0].busy);
    EXPECT_FALSE(events[1].busy);
    EXPECT_TRUE(events[2].open);
    const LoginState& state = session->State();
    EXPECT_TRUE(state.hasLists);
    EXPECT_EQ(state.configuration.targets.Count(), 1u);
    EXPECT_EQ(state.configuration.routes.Count(), 1u);
    EXPECT_EQ(state.configuration.filters.Count(), 1u);  // the default rule
    EXPECT_EQ(state.configuration.targetSnapshot.Count(), 1u);
    EXPECT_EQ(state.targetCount, 1);
    EXPECT_EQ(state.routeCount, 1);
    EXPECT_EQ(state.filterCount, 0);
    EXPECT_EQ(state.addressText, "10.0.0.5");
    EXPECT_EQ(state.hardwareAddress, kRouterHardware);
    EXPECT_EQ(TextOf(Settings().address), "10.0.0.5");
    EXPECT_EQ(TextOf(Settings().netmask), "255.255.255.0");
    EXPECT_EQ(TextOf(Settings().phoneNumber), "0301234567");
    EXPECT_EQ(TextOf(Settings().firmwareVersion), "2.10");
    EXPECT_EQ(Settings().dChannel, 1);
    EXPECT_EQ(Settings().lineType, 0);
    EXPECT_EQ(Settings().exclusive, 1);  // the router is reserved for this workstation
    EXPECT_EQ(TextOf(Settings().password), "");

    session->LogOut();
    Settle();
    EXPECT_EQ(Router().closes, Dispatcher::kCloseCopies);  // one log-out, sent four times
    EXPECT_FALSE(session->State().hasLists);
    EXPECT_EQ(session->State().addressText, "");
    EXPECT_FALSE(session->ProtocolBusy());
}

TEST_F(RouterSessionTest, PasswordAnsweredLaterWrongFirstThenRight) {
    Router().password = "geheim";
    KeepPasswordRequests();
    Scan();
    LogIn();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_FALSE(LoginOpen().has_value());  // waits for the answer

    asked[0]("falsch");
    Settle();
    // The window is back before the message explains why.
    EXPECT_EQ(Kinds(), (std::vector<SessionEventKind>{SessionEventKind::LoginResult, SessionEventKind::Notice}));
    EXPECT_EQ(LoginOpen(), false);
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{kWrongPassword});
    EXPECT_EQ(events[1].notice.level, NoticeLevel::Exclamation);
    EXPECT_EQ(events[1].notice.code, 3);
    EXPECT_EQ(TextOf(Settings().password), "");

    LogIn();
    ASSERT_EQ(asked.size(), 2u);
    asked[1]("geheim");
    asked[1]("falsch");  // only the first answer of a request counts
    Settle();
    EXPECT_EQ(LoginOpen(), true);
    EXPECT_EQ(TextOf(Settings().password), "geheim");
    EXPECT_EQ(Router().Received(Command::PasswordAnswer).size(), 2u);
}

// A log-in that loses a request starts over by itself, with the password the
// user gave, and the router is logged out in between.
TEST_F(RouterSessionTest, ALogInLostToAnUnacknowledgedRequestStartsOver) {
    Router().password = "geheim";
    KeepPasswordRequests();
    Scan();
    LogIn();
    ASSERT_EQ(asked.size(), 1u);
    Router().acknowledges = false;  // the answer goes unheard three times
    asked[0]("geheim");
    Tick(12);
    Router().acknowledges = true;
    Tick(2);
    EXPECT_EQ(LoginOpen(), true);
    EXPECT_TRUE(NoticeTexts().empty());
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(Router().opens, 2);
    EXPECT_EQ(Router().closes, Dispatcher::kCloseCopies);

    // Given up after two more tries: the user hears of it, and every try logged out.
    session->LogOut();
    Settle();
    LogIn();
    Router().acknowledges = false;
    asked.back()("geheim");
    Tick(60);
    EXPECT_EQ(LoginOpen(), false);
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{ErrorNotice(kNoAcknowledge).Text()});
    EXPECT_EQ(Router().closes, 5 * Dispatcher::kCloseCopies);

    // A router that never answered lost nothing on the way: it fails at once,
    // without the wait of two more tries.
    Router().holdReplies = true;
    LogIn();
    Tick(60);
    EXPECT_EQ(LoginOpen(), false);
    EXPECT_EQ(Router().closes, 6 * Dispatcher::kCloseCopies);
}

TEST_F(RouterSessionTest, PasswordGivenUpOrTooLateFreesTheRouter) {
    Router().password = "geheim";
    KeepPasswordRequests();
    Scan();

    LogIn();
    asked.back()(std::nullopt);
    Settle();
    EXPECT_EQ(LoginOpen(), false);
    EXPECT_TRUE(NoticeTexts().empty());
    EXPECT_EQ(Router().closes, Dispatcher::kCloseCopies);
    EXPECT_FALSE(session->ProtocolBusy());

    // An answer after the program has given up the attempt sends nothing.
    LogIn();
    session->Shutdown();
    asked.back()("geheim");
    Settle();
    EXPECT_TRUE(Router().Received(Command::PasswordAnswer).empty());
    EXPECT_EQ(Router().closes, 2 * Dispatcher::kCloseCopies);

    // Without anybody to ask, a password request ends like a cancel.
    session->SetPasswordSupplier(nullptr);
    LogIn();
    EXPECT_EQ(LoginOpen(), false);
    EXPECT_EQ(Router().closes, 3 * Dispatcher::kCloseCopies);
}

TEST_F(RouterSessionTest, RefusalsAreReportedWithTheirReason) {
    struct Case {
        std::uint16_t reason;
        Ipv4Value holder;
        const char* text;
    };
    const Case cases[] = {
        {3, 0, kWrongPassword},
        {4, kOtherWorkstation,
         "Das Öffnen des Routers ist fehlgeschlagen.\nDieser Router wurde bereits vom Arbeitsplatz '10.0.0.77' "
         "geöffnet."},
        {5, 0, "Der Router darf von diesem Arbeitsplatz nicht geöffnet werden!"},
        {6, 0, "Zeitüberschreitung bei der Netzwerkkommunikation!"},
        {9, 0, "Das Öffnen des Routers ist fehlgeschlagen.\nPrüfen Sie die zugehörigen Anschlüsse!\n(Fehler-Code: 9)"},
    };
    Scan();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Router().refusal = c.reason;
        Router().refusalHolder = c.holder;
        LogIn();
        EXPECT_EQ(LoginOpen(), false);
        EXPECT_EQ(NoticeTexts(), std::vector<std::string>{c.text});
        EXPECT_FALSE(session->ProtocolBusy());
    }
}

TEST_F(RouterSessionTest, ErrorsEndTheLogInWithTheirMessage) {
    const std::pair<int, const char*> cases[] = {
        {12, kFlashFailed},
        {11, "Allgemeiner Fehler bei der Netzwerkkommunikation!\n(Fehler-Code: 11)"},
        {13, "Das Laden der Firmware ist fehlgeschlagen!"},
        {14, "Das Rücksetzen des Routers ist fehlgeschlagen!"},
        {8777, "Allgemeiner Fehler bei der Netzwerkkommunikation!\n(Fehler-Code: 8777)"},
    };
    for (const auto& [code, text] : cases) {
        const Notice notice = ErrorNotice(code);
        EXPECT_EQ(notice.Text(), text);
        EXPECT_EQ(notice.level, NoticeLevel::Stop);
        EXPECT_EQ(notice.code, code);
    }

    // A malformed answer to the open ends the attempt with code 1; the next one works.
    Router().password = "geheim";
    Router().malformedChallenge = true;
    session->SetPasswordSupplier([](RouterSession::PasswordReply reply) { reply("geheim"); });
    Scan();
    LogIn();
    EXPECT_EQ(LoginOpen(), false);
    EXPECT_EQ(NoticeTexts(),
              std::vector<std::string>{"Allgemeiner Fehler bei der Netzwerkkommunikation!\n(Fehler-Code: 1)"});
    Router().malformedChallenge = false;
    LogIn();
    EXPECT_EQ(LoginOpen(), true);
}

TEST_F(RouterSessionTest, WriteFailuresCloseTheLogInSoTheNextOneWorks) {
    // The protocol keeps the log-in after these two; the session closes it.
    for (const ResultCode code : {kFlashWriteFailed, kIndexBeyondTable}) {
        SCOPED_TRACE(static_cast<int>(code));
        Scan();
        LogIn();
        ASSERT_EQ(LoginOpen(), true);
        const std::size_t closes = Router().Received(Command::Close).size();
        // Settings written, and the router answers with the failure.
        Router().settingsResult = code;
        RouterSettings next = Settings();
        CopyText(next.netmask, "255.255.0.0");
        events.clear();
        EXPECT_EQ(session->ApplyRouterSettings(next), ApplyOutcome::Sent);
        Settle();
        EXPECT_EQ(NoticeTexts(), std::vector<std::string>{ErrorNotice(code).Text()});
        EXPECT_EQ(LoginOpen(), false);
        EXPECT_FALSE(session->ProtocolBusy());
        EXPECT_EQ(Router().Received(Command::Close).size(), closes + Dispatcher::kCloseCopies);
        Router().settingsResult = 0;
    }
    EXPECT_EQ(ErrorNotice(kFlashWriteFailed).Text(), kFlashFailed);
}

// ------------------------------------------------------ configuration write

class ConfigurationWriteTest : public RouterSessionTest {
protected:
    void SetUp() override {
        RouterSessionTest::SetUp();
        Router().targets = {TargetEntry(0x0A000063, "0621", 1500, 8, 7), TargetEntry(0x0A000064, "0622", 1500, 8, 7)};
    }
    // A copy of the login state's configuration without its first target.
    RouterConfiguration WithoutFirstTarget() const {
        RouterConfiguration edited = session->State().configuration.Copy();
        edited.targets.RemoveAt(1);
        return edited;
    }
    const RouterConfiguration& Held() const { return session->State().configuration; }
};

TEST_F(ConfigurationWriteTest, TheStoredCopyBecomesTheLoginStateAndItsSnapshots) {
    ScanAndLogIn();
    RouterConfiguration edited = WithoutFirstTarget();
    CopyText(edited.settings.phoneNumber, "0");  // not the write's business
    ASSERT_TRUE(session->WriteConfiguration(std::move(edited)));
    EXPECT_TRUE(session->WritingConfiguration());
    EXPECT_TRUE(session->RouterAtRisk());
    EXPECT_FALSE(session->WriteConfiguration(WithoutFirstTarget()));  // one at a time
    EXPECT_EQ(Held().targets.Count(), 2u);                            // nothing changes before the router has it
    Settle();

    // Target 2 moved to index 0, index 1 deleted.
    EXPECT_EQ(Kinds(), std::vector<SessionEventKind>{SessionEventKind::ConfigurationWritten});
    EXPECT_TRUE(events[0].stored);
    EXPECT_EQ(events[0].written, 2);
    EXPECT_EQ(Router().writes, 2);
    EXPECT_FALSE(session->WritingConfiguration());
    EXPECT_FALSE(session->RouterAtRisk());
    ASSERT_EQ(Held().targets.Count(), 1u);
    ASSERT_EQ(Held().targetSnapshot.Count(), 1u);
    EXPECT_EQ(TextOf(Held().targets.ElementAt(1)->hostName), "10.0.0.100");
    EXPECT_EQ(Held().targetSnapshot.ElementAt(1)->slot, 0);
    EXPECT_EQ(TextOf(Held().settings.phoneNumber), "0301234567");

    // The same again: nothing differs, nothing is sent, the end comes at once.
    events.clear();
    ASSERT_TRUE(session->WriteConfiguration(Held().Copy()));
    EXPECT_EQ(Kinds(), std::vector<SessionEventKind>{SessionEventKind::ConfigurationWritten});
    EXPECT_EQ(events[0].written, 0);
    EXPECT_EQ(Router().writes, 2);
    EXPECT_TRUE(session->LoggedIn());
}

TEST_F(ConfigurationWriteTest, AFailureEndsTheLogInAndLeavesTheLoginStateAsItWas) {
    ScanAndLogIn();
    Router().writeResult = kFlashWriteFailed;
    ASSERT_TRUE(session->WriteConfiguration(WithoutFirstTarget()));
    // Whoever hears of the failure finds the router no longer at risk.
    std::vector<bool> atRisk;
    const Subscription watch =
        session->Subscribe([&](const SessionEvent&) { atRisk.push_back(session->RouterAtRisk()); });
    Settle();
    EXPECT_EQ(atRisk, std::vector<bool>(3, false));
    // The window is back and told why before the editor hears of it.
    EXPECT_EQ(Kinds(), (std::vector<SessionEventKind>{SessionEventKind::LoginResult, SessionEventKind::Notice,
                                                      SessionEventKind::ConfigurationWritten}));
    EXPECT_FALSE(events[0].open);
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{kFlashFailed});
    EXPECT_FALSE(events[2].stored);
    EXPECT_FALSE(session->WritingConfiguration());
    EXPECT_FALSE(session->ProtocolBusy());
    EXPECT_EQ(Router().Received(Command::Close).size(), std::size_t{Dispatcher::kCloseCopies});
    EXPECT_EQ(Held().targets.Count(), 2u);
    EXPECT_EQ(Held().targetSnapshot.Count(), 2u);
}

TEST_F(ConfigurationWriteTest, NothingIsSentWithoutAConfigurationRead) {
    Scan();
    EXPECT_FALSE(session->WriteConfiguration(RouterConfiguration()));
    ScanAndLogIn();
    RouterConfiguration edited = WithoutFirstTarget();
    session->LogOut();
    EXPECT_FALSE(session->WriteConfiguration(std::move(edited)));
    // A log-out ends a write under way, without a word; nothing refers to its lists.
    ScanAndLogIn();
    Router().holdReplies = true;
    ASSERT_TRUE(session->WriteConfiguration(WithoutFirstTarget()));
    Settle();
    session->LogOut();
    EXPECT_FALSE(session->WritingConfiguration());
    Router().holdReplies = false;
    Router().ReleaseHeld();
    Tick(12);
    EXPECT_EQ(Router().writes, 1);
    EXPECT_TRUE(events.empty());
}

TEST_F(RouterSessionTest, AddressesOfTheRowAtLogIn) {
    FakeNameService names({{0x0A000006, "alpha.lan"}});
    ScopedNameResolution resolution(names);
    Router().reportedAddress = 0;
    AddRouter(0x0A000006, {0, 0, 0, 0, 0, 6});
    Scan();

    // No address: open without a protocol log-in.
    LogIn(1);
    EXPECT_EQ(LoginOpen(), true);
    EXPECT_EQ(Router().opens, 0);
    EXPECT_EQ(Settings().dChannel, kDChannelNotLoggedIn);
    EXPECT_FALSE(session->State().hasLists);
    session->LogOut();

    // A host name logs in with its dotted address.
    ASSERT_EQ(session->Routers().At(2)->addressText, "alpha.lan");
    LogIn(2);
    EXPECT_EQ(LoginOpen(), true);
    EXPECT_EQ(session->State().addressText, "10.0.0.6");
    EXPECT_EQ(TextOf(Settings().address), "10.0.0.6");
    session->LogOut();

    // A name that no longer resolves is not a router without an address.
    names.names.clear();
    LogIn(2);
    EXPECT_EQ(LoginOpen(), false);
    EXPECT_EQ(routers[1]->opens, 1);
    EXPECT_EQ(NoticeTexts(),
              std::vector<std::string>{"Allgemeiner Fehler bei der Netzwerkkommunikation!\n(Fehler-Code: -1)"});
}

TEST_F(RouterSessionTest, ObserversComeAndGoWhileEventsAreDelivered) {
    Scan();
    int second = 0;
    Subscription later;
    Subscription first = session->Subscribe([&](const SessionEvent&) {
        first.Cancel();  // leaves during its own delivery
        later = session->Subscribe([&](const SessionEvent&) { ++second; });
    });
    LogIn();
    // The first observer saw one event; the one it added saw the rest.
    EXPECT_EQ(second, static_cast<int>(events.size()) - 1);
    EXPECT_EQ(LoginOpen(), true);
}

}  // namespace
}  // namespace kaldex::test
