// Opening a router (with or without a password) and logging out.

#include "protocol/protocol.h"

namespace kaldex {

std::array<std::uint8_t, wire::kPasswordLength> PasswordKeyBytes(std::uint16_t key) {
    std::array<std::uint8_t, wire::kPasswordLength> bytes{};
    unsigned k = static_cast<std::uint8_t>(key % 257u);  // a remainder of 256 becomes 0
    for (auto& b : bytes) {
        k = (((k + 13u) * 167u) >> 6) & 0xFFu;  // shift the full product, then keep 8 bits
        b = static_cast<std::uint8_t>(k);
    }
    return bytes;
}

std::array<std::uint8_t, wire::kPasswordLength> ScramblePassword(std::string_view password,
                                                                std::uint16_t key) {
    std::array<std::uint8_t, wire::kPasswordLength> out = PasswordKeyBytes(key);
    for (std::size_t i = 0; i < out.size() && i < password.size(); ++i)
        out[i] ^= static_cast<std::uint8_t>(password[i]);
    return out;
}

std::int64_t Protocol::OpenRouter(LoginFn result, Ipv4Value router) {
    if (!MayStartNow(Procedure::OpenRouter)) return static_cast<int>(state_);
    if (router == 0 || router == scanAddress_) return router;
    loginResult_ = std::move(result);
    currentRouter_ = router;
    EnterState(ProtocolState::OpenSent);
    const int sequence = Send(router, Command::OpenRequest, nullptr, 0, true,
                              ReplyDeadline(ProtocolState::OpenSent));
    // A refused send has already ended the attempt through the transport error.
    if (sequence < 0 && state_ == ProtocolState::OpenSent) {
        EnterState(ProtocolState::Idle);
        Report(sequence);
    }
    return sequence;
}

void Protocol::AnswerChallenge(std::uint16_t challengeSequence, std::string_view password,
                               std::uint16_t challenge) {
    if (!MayStartNow(Procedure::AnswerChallenge) || password.size() > wire::kPasswordLength)
        return;
    PayloadWriter<wire::kPasswordAnswerSize> p;
    p.U16(wire::password_answer::kChallengeSequence, challengeSequence);
    const auto scrambled = ScramblePassword(password, challenge);
    p.Bytes(wire::password_answer::kPassword, scrambled.data(), scrambled.size());
    const int sequence = Send(currentRouter_, Command::PasswordAnswer, p.Data(), p.Size(), true,
                              ReplyDeadline(ProtocolState::ChallengeReceived));
    if (sequence < 0 && state_ == ProtocolState::ChallengeReceived) {
        EnterState(ProtocolState::Idle);
        Report(sequence);
    }
}

void Protocol::CloseRouter() {
    // Also while a request awaits its reply: the caller frees the lists that
    // an unfinished write or accounting read points into right after this.
    if (!MayStartNow(Procedure::CloseRouter)) return;
    // The user declined to give a password: the router, which waits for the
    // answer, hears that the attempt is over.
    if (state_ == ProtocolState::ChallengeReceived) {
        const Ipv4Value router = currentRouter_;
        DropLogin();
        Send(router, Command::Close, nullptr, 0, false);
        return;
    }
    Send(DropLogin(), Command::Close, nullptr, 0, false);
}

int Protocol::OnChallenge(Ipv4Value, std::uint16_t sequence, const PayloadReader& p) {
    if (p.Length() != wire::kChallengeSize) return kNotExpected;
    EnterStateAfter(Command::Challenge);
    StopReplyDeadline();  // the user may take as long as they like
    LoginResult r;
    r.kind = LoginKind::PasswordRequested;
    r.challenge = p.U16(wire::challenge::kChallenge);
    r.challengeSequence = sequence;
    // A copy: answering the challenge may fail and end the attempt from inside.
    if (LoginFn result = loginResult_) result(r);
    return 0;
}

int Protocol::OnOpenAccepted(Ipv4Value source, std::uint16_t, const PayloadReader& p) {
    if (p.Length() < wire::kOpenAcceptedMin) return kMalformed;
    StopReplyDeadline();
    // The source is the current router: nobody else is heard while opening.
    engine_.AttachRouter(source);
    loggedIn_ = source;
    EnterStateAfter(Command::OpenAccepted);
    LoginResult r;
    r.kind = LoginKind::Accepted;
    namespace at = wire::open_accepted;
    r.targetCount = p.U16(at::kTargetCount);
    r.routeCount = p.U16(at::kRouteCount);
    r.filterCount = p.U16(at::kFilterCount);
    if (p.Length() >= wire::kOpenAcceptedDetails) {
        r.netmask = FormatDotted(p.U32(at::kNetmask));
        r.phoneNumber = p.Text(at::kPhoneNumber, wire::kPhoneField);
        r.dChannel = p.U8(at::kDChannel);
        r.lineType = p.U8(at::kLineType);
        r.firmware = p.Text(at::kFirmware, wire::kFirmwareField);
    }
    // The log-in is over; the function is not kept for later replies.
    LoginFn done = std::move(loginResult_);
    loginResult_ = nullptr;
    if (done) done(r);
    return 0;
}

int Protocol::OnOpenRefused(Ipv4Value, std::uint16_t, const PayloadReader& p) {
    if (p.Length() < wire::kOpenRefusedMin) return kMalformed;
    EnterStateAfter(Command::OpenRefused);
    currentRouter_ = 0;
    StopReplyDeadline();
    LoginResult r;
    r.kind = LoginKind::Refused;
    r.reason = static_cast<RefusalReason>(p.U16(wire::open_refused::kReason));
    if (p.Length() > wire::kOpenRefusedMin) r.holder = FormatDotted(p.U32(wire::open_refused::kHolder));
    LoginFn done = std::move(loginResult_);
    loginResult_ = nullptr;
    if (done) done(r);
    return 0;
}

}  // namespace kaldex
