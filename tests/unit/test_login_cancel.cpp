// Ending a log-in attempt while the router waits for the password.

#include "support/protocol_harness.h"

namespace kaldex::test {
namespace {

class LoginCancel : public ProtocolHarness {
protected:
    // Brings the login to the point where the router has asked for a password: state
    // ChallengeReceived, with one PasswordRequested result in logins.
    void OpenWithChallenge() {
        // OpenRouter returns a positive number on success, and the callback appends every
        // LoginResult to logins for the tests to count.
        ASSERT_GT(protocol.Login().OpenRouter([this](const LoginResult& r) { logins.push_back(r); }, kRouterA), 0);
        Pump();
        Reply(Command::Challenge, {0x12, 0x34}, 9);
        ASSERT_EQ(protocol.State(), ProtocolState::ChallengeReceived);
        // Cleared so that the requests checked afterwards come only from the step under test.
        router.inbox.clear();
    }
};

TEST_F(LoginCancel, CloseRouterInChallengeFreesTheRouterAndReturnsToIdle) {
    OpenWithChallenge();
    protocol.Login().CloseRouter();
    Pump();
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    // The close goes out kCloseCopies times, and the last copy is checked byte for byte.
    ASSERT_EQ(Requests().size(), std::size_t{Dispatcher::kCloseCopies});
    EXPECT_EQ(LastRequest().bytes, (Bytes{0x10, 0x03, 0x00, 0x00}));  // Close, unnumbered, empty
    EXPECT_FALSE(engine.Attached());

    // A late answer to the abandoned attempt reaches nobody.
    Reply(Command::OpenAccepted, Cat({Be16(0), Be16(0), Be16(0), Be16(0)}));
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    ASSERT_EQ(logins.size(), 1u);  // only the challenge
    EXPECT_EQ(logins[0].kind, LoginKind::PasswordRequested);
    // This answers with the same 9 and 0x1234 as the abandoned challenge, so only the earlier
    // close keeps it from being sent.
    protocol.Login().AnswerChallenge(9, "pw", 0x1234);
    Pump();
    EXPECT_TRUE(RequestsOf(Command::PasswordAnswer).empty());
    EXPECT_TRUE(errors.empty());

    // The next attempt starts afresh with sequence number 1.
    EXPECT_EQ(protocol.Login().OpenRouter([this](const LoginResult& r) { logins.push_back(r); }, kRouterA), 1);
    Pump();
    Reply(Command::OpenAccepted, Cat({Be16(0), Be16(1), Be16(2), Be16(3)}));
    EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[1].kind, LoginKind::Accepted);
}

// Before any challenge arrives, closing is ignored: the state stays OpenSent and nothing is sent.
TEST_F(LoginCancel, CloseRouterWhileTheOpenRequestIsUnansweredDoesNothing) {
    ASSERT_GT(protocol.Login().OpenRouter([this](const LoginResult& r) { logins.push_back(r); }, kRouterA), 0);
    Pump();
    router.inbox.clear();
    protocol.Login().CloseRouter();
    Pump();
    EXPECT_EQ(protocol.State(), ProtocolState::OpenSent);
    EXPECT_TRUE(Requests().empty());
}

}  // namespace
}  // namespace kaldex::test
