// The dispatcher: which datagrams reach a handler, and what a bad one costs.

#include "support/protocol_harness.h"

namespace kaldex::test {
namespace {

// Checks which incoming datagrams the dispatcher hands on, and what an unhandled or out-of-place
// one does, by sender and by login state. Each test sets the state through the ProtocolHarness
// with LogIn or OpenRouter, has a peer send, and calls Pump to deliver. The assertions then read
// the reported error codes, the protocol state, whether the engine is attached and the requests
// the tool sent. From the logged-in router a bad command ends the login with a Close; from any
// other host, or with no login, it is dropped.
class Dispatcher : public ProtocolHarness {
protected:
    // Returns a login callback that appends each result to logins; it captures this, so it must
    // not outlive the fixture.
    RouterLogin::LoginFn Collect() {
        return [this](const LoginResult& r) { logins.push_back(r); };
    }
};

// A command number the tests treat as having no handler.
constexpr std::uint16_t kUnknown = 0x2222;

TEST_F(Dispatcher, CommandWithoutHandlerFromTheRouterEndsTheLogin) {
    LogIn();
    router.Send(kTool, Frame(kUnknown, 0, {0x01}));
    Pump();
    EXPECT_EQ(errors, std::vector<int>{9999});
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    EXPECT_EQ(protocol.LoggedInRouter(), 0u);
    EXPECT_FALSE(engine.Attached());
    // The Close goes out kCloseCopies times, and every copy is byte-identical.
    ASSERT_EQ(Requests().size(), std::size_t{kaldex::Dispatcher::kCloseCopies});
    for (const Datagram& close : Requests()) EXPECT_EQ(close.bytes, (Bytes{0x10, 0x03, 0x00, 0x00, 0x27, 0x0F}));
}

// Same unknown command, but from a host that is not the logged-in router: no error, no state
// change, nothing sent.
TEST_F(Dispatcher, CommandWithoutHandlerFromAnotherHostIsIgnored) {
    LogIn();
    other.Send(kTool, Frame(kUnknown, 0));
    Pump();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
    EXPECT_TRUE(Requests().empty());
}

TEST_F(Dispatcher, ErrorsBeforeALoginEndTheAttemptWithoutClose) {
    // Idle: nothing to end, nothing to report.
    router.Send(kTool, Frame(kUnknown, 0));
    Pump();
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    EXPECT_TRUE(errors.empty());

    // Opening: the current router's bad answer ends the attempt and is
    // reported, so that the caller is not left waiting.
    ASSERT_EQ(protocol.Login().OpenRouter(Collect(), kRouterA), 1);
    Pump();
    router.Send(kTool, Frame(kUnknown, 0));
    Pump();
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    EXPECT_EQ(errors, (std::vector<int>{9999}));
    EXPECT_TRUE(logins.empty());
    // Nobody was logged in, so no Close is sent even though the attempt ended with an error.
    EXPECT_TRUE(RequestsOf(Command::Close).empty());

    // The next attempt starts afresh.
    ASSERT_EQ(protocol.Login().OpenRouter(Collect(), kRouterA), 1);
    Pump();
    // Reaching OpenSent shows that nothing left over from the failed attempt blocks a new one.
    EXPECT_EQ(protocol.State(), ProtocolState::OpenSent);
}

TEST_F(Dispatcher, WhileOpeningOnlyTheCurrentRouterIsHeard) {
    ASSERT_EQ(protocol.Login().OpenRouter(Collect(), kRouterA), 1);
    Pump();
    ReplyFrom(other, Command::OpenAccepted, Bytes(8, 0));
    ReplyFrom(other, Command::OpenRefused, Bytes(4, 0));
    ReplyFrom(other, Command::Challenge, Bytes(2, 0));
    ReplyFrom(other, Command::ScanReply, Bytes(2, 0));  // malformed, but never looked at
    EXPECT_EQ(protocol.State(), ProtocolState::OpenSent);
    EXPECT_TRUE(logins.empty());
    EXPECT_FALSE(engine.Attached());

    // The same accepted reply from the current router completes the login, so the earlier ones
    // were dropped only because of their sender.
    Reply(Command::OpenAccepted, Bytes(8, 0));
    EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
    EXPECT_EQ(protocol.LoggedInRouter(), kRouterA);
}

TEST_F(Dispatcher, LoggedInRepliesOutsideALoginAreDropped) {
    // Each of these replies belongs to a login; sent while Idle, each one is dropped without an
    // error and the state stays Idle.
    for (Command c : {Command::StatusReport, Command::Close, Command::SetPasswordResult, Command::WriteSettingsResult,
                      Command::EntryData, Command::WriteEntryResult, Command::AccountingData}) {
        Reply(c, Bytes(40, 0));
        EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(Dispatcher, RouterSideCloseAndDisconnectAreIgnored) {
    LogIn();
    Reply(Command::Close, {});
    Reply(Command::Disconnect, {0x00, 0x01});
    // Without a status function reports are dropped, whatever their size.
    Reply(Command::StatusReport, Bytes(3, 0));
    Reply(Command::StatusReport, Bytes(86, 0));
    EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(Requests().empty());
}

// A result nobody asked for is reported as code 1 and answered with a Close to the router.
TEST_F(Dispatcher, UnexpectedResultFromTheRouterEndsTheLoginWithCode1) {
    LogIn();
    Reply(Command::SetPasswordResult, {0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(errors, std::vector<int>{1});
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    EXPECT_EQ(LastRequest().bytes, (Bytes{0x10, 0x03, 0x00, 0x00, 0x00, 0x01}));
}

TEST_F(Dispatcher, ScanRepliesFromTheLoggedInRouterEndTheLogin) {
    for (Command c : {Command::ScanReply, Command::OverviewReply}) {
        // LogIn runs again on each pass, since the previous pass ended the login; errors is
        // cleared so each pass sees only its own code.
        errors.clear();
        LogIn();
        Reply(c, Bytes(64, 0));
        EXPECT_EQ(errors, std::vector<int>{1});
        EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    }
}

}  // namespace
}  // namespace kaldex::test
