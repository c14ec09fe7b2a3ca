#pragma once
// Opening a router (with or without a password) and logging out.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "protocol/dispatcher.h"

namespace kaldex {

enum class LoginKind : int { Accepted = 0, PasswordRequested = 1, Refused = 2 };

// Why the router refused; it may send other values, which carry through as they are.
enum class RefusalReason : std::uint16_t {
    WrongPassword = 3,
    HeldElsewhere = 4,   // by another workstation
    NotAllowedHere = 5,  // not from this workstation
    TimedOut = 6,
};

struct LoginResult {
    LoginKind kind = LoginKind::Accepted;
    std::uint16_t challenge = 0;
    std::uint16_t challengeSequence = 0;
    std::uint16_t targetCount = 0;
    std::uint16_t routeCount = 0;
    std::uint16_t filterCount = 0;
    std::string netmask;
    std::string phoneNumber;
    std::uint8_t dChannel = 0;
    std::uint8_t lineType = 0;
    std::string firmware;
    RefusalReason reason{};
    std::string holder;
};

// Ten key bytes from a 16-bit key; XOR with them scrambles and unscrambles.
std::array<std::uint8_t, wire::kPasswordLength> PasswordKeyBytes(std::uint16_t key);
// Pads (or cuts) the password to 10 bytes and scrambles it with the key.
std::array<std::uint8_t, wire::kPasswordLength> ScramblePassword(std::string_view password, std::uint16_t key);

class RouterLogin final : public ProtocolPart {
public:
    using LoginFn = std::function<void(const LoginResult&)>;

    explicit RouterLogin(Dispatcher& core) : core_(core) {}

    // Wide enough to hand back any address unchanged.
    std::int64_t OpenRouter(LoginFn result, Ipv4Value router);
    void AnswerChallenge(std::uint16_t challengeSequence, std::string_view password, std::uint16_t challenge);
    void CloseRouter();

private:
    // The dispatcher's side (ProtocolPart).
    int OnDatagram(Command command, Ipv4Value source, std::uint16_t sequence, const PayloadReader& payload) override;
    void Forget() override { loginResult_ = nullptr; }

    int OnChallenge(std::uint16_t sequence, const PayloadReader& payload);
    int OnOpenAccepted(Ipv4Value source, const PayloadReader& payload);
    int OnOpenRefused(const PayloadReader& payload);

    Dispatcher& core_;
    LoginFn loginResult_;
};

}  // namespace kaldex
