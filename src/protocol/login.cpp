// Opening a router (with or without a password) and logging out.

#include "protocol/login.h"

#include <utility>

#include "transport/address.h"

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

std::array<std::uint8_t, wire::kPasswordLength> ScramblePassword(std::string_view password, std::uint16_t key) {
    std::array<std::uint8_t, wire::kPasswordLength> out = PasswordKeyBytes(key);
    for (std::size_t i = 0; i < out.size() && i < password.size(); ++i)
        out[i] ^= static_cast<std::uint8_t>(password[i]);
    return out;
}

std::int64_t RouterLogin::OpenRouter(LoginFn result, Ipv4Value router) {
    if (!core_.MayStartNow(Procedure::OpenRouter)) return static_cast<int>(core_.State());
    if (router == 0 || router == core_.ScanAddress()) return router;
    loginResult_ = std::move(result);
    core_.SetCurrentRouter(router);
    core_.EnterState(ProtocolState::OpenSent);
    const int sequence =
        core_.Send(router, Command::OpenRequest, nullptr, 0, true, core_.ReplyDeadline(ProtocolState::OpenSent));
    // A refused send has already ended the attempt through the transport error.
    if (sequence < 0 && core_.State() == ProtocolState::OpenSent) {
        core_.EnterState(ProtocolState::Idle);
        core_.Report(sequence);
    }
    return sequence;
}

void RouterLogin::AnswerChallenge(std::uint16_t challengeSequence, std::string_view password, std::uint16_t challenge) {
    if (!core_.MayStartNow(Procedure::AnswerChallenge) || password.size() > wire::kPasswordLength) return;
    PayloadWriter<wire::kPasswordAnswerSize> p;
    p.U16(wire::password_answer::kChallengeSequence, challengeSequence);
    const auto scrambled = ScramblePassword(password, challenge);
    p.Bytes(wire::password_answer::kPassword, scrambled.data(), scrambled.size());
    const int sequence = core_.Send(core_.CurrentRouter(), Command::PasswordAnswer, p.Data(), p.Size(), true,
                                    core_.ReplyDeadline(ProtocolState::ChallengeReceived));
    if (sequence < 0 && core_.State() == ProtocolState::ChallengeReceived) {
        core_.EnterState(ProtocolState::Idle);
        core_.Report(sequence);
    }
}

void RouterLogin::CloseRouter() {
    // Also while a request awaits its reply: the caller frees the lists that
    // an unfinished write or accounting read points into right after this.
    if (!core_.MayStartNow(Procedure::CloseRouter)) return;
    // The user declined to give a password: the router, which waits for the
    // answer, hears that the attempt is over.
    if (core_.State() == ProtocolState::ChallengeReceived) {
        const Ipv4Value router = core_.CurrentRouter();
        core_.DropLogin();
        core_.SendClose(router);
        return;
    }
    core_.SendClose(core_.DropLogin());
}

int RouterLogin::OnDatagram(Command command, Ipv4Value source, std::uint16_t sequence, const PayloadReader& payload) {
    switch (command) {
    case Command::Challenge: return OnChallenge(sequence, payload);
    case Command::OpenAccepted: return OnOpenAccepted(source, payload);
    default: return OnOpenRefused(payload);
    }
}

int RouterLogin::OnChallenge(std::uint16_t sequence, const PayloadReader& p) {
    if (p.Length() != wire::kChallengeSize) return kNotExpected;
    core_.EnterStateAfter(Command::Challenge);
    core_.StopReplyDeadline();  // the user may take as long as they like
    LoginResult r;
    r.kind = LoginKind::PasswordRequested;
    r.challenge = p.U16(wire::challenge::kChallenge);
    r.challengeSequence = sequence;
    // A copy: answering the challenge may fail and end the attempt from inside.
    if (LoginFn result = loginResult_) result(r);
    return 0;
}

int RouterLogin::OnOpenAccepted(Ipv4Value source, const PayloadReader& p) {
    if (p.Length() < wire::kOpenAcceptedMin) return kMalformed;
    core_.StopReplyDeadline();
    // The source is the current router: nobody else is heard while opening.
    core_.Engine().AttachRouter(source);
    core_.SetLoggedInRouter(source);
    core_.EnterStateAfter(Command::OpenAccepted);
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

int RouterLogin::OnOpenRefused(const PayloadReader& p) {
    if (p.Length() < wire::kOpenRefusedMin) return kMalformed;
    core_.EnterStateAfter(Command::OpenRefused);
    core_.SetCurrentRouter(0);
    core_.StopReplyDeadline();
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
