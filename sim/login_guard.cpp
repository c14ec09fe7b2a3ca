/*
 * Decides which workstation holds the session. With no password set, OpenRequest accepts at once.
 * Otherwise it sends a random challenge and remembers, per source, its value, the reply's sequence
 * number and the time; PasswordAnswer checks the answer against that record. Both end in Accept or
 * Refuse, each sending one reply. Both check for a busy session before the reservation.
 */
#include "sim/login_guard.h"

namespace kaldex::sim {

void LoginGuard::OpenRequest(Address source) {
    const RouterFlash& flash = flash_.Contents();
    // A busy refusal names the current holder.
    if (holder_ != 0 && holder_ != source) return Refuse(source, kRefusedBusy, holder_);
    if (flash.exclusive != 0 && flash.exclusive != source) return Refuse(source, kRefusedNotAllowed);
    // The same workstation again without having logged out (it was
    // restarted): it starts over. Changes wait for a proper log-out, so that
    // this answer still comes from the address it was asked at.
    if (holder_ == source) End();
    if (flash.password.empty()) return Accept(source);
    ChallengeAsked challenge;
    challenge.value = static_cast<std::uint16_t>(host_.Random());
    Bytes payload(2);
    SetBe16(payload.data(), challenge.value);
    // The sequence of this very reply must come back with the answer, tying it to this challenge.
    // A second request from the same source replaces the earlier challenge.
    challenge.sequence = link_.SendReply(source, cmd::kChallenge, payload);
    challenge.at = host_.NowMs();
    challenges_[source] = challenge;
}

void LoginGuard::PasswordAnswer(Address source, std::span<const std::uint8_t> payload) {
    const RouterFlash& flash = flash_.Contents();
    const auto it = challenges_.find(source);
    if (it == challenges_.end()) return Refuse(source, kRefusedGeneral);
    const ChallengeAsked challenge = it->second;
    // Erased before any check, so each challenge is answered once, right or wrong.
    challenges_.erase(it);
    if (host_.NowMs() - challenge.at > host_.Timing().challengeValid) return Refuse(source, kRefusedTimeout);
    if (payload.size() < 2 + kPasswordWidth) return Refuse(source, kRefusedGeneral);
    // Layout: the big-endian challenge sequence, then the password scrambled with the challenge
    // value.
    if (Be16(payload.data()) != challenge.sequence ||
        Unscramble(payload.data() + 2, challenge.value) != PaddedPassword(flash.password))
        return Refuse(source, kRefusedWrongPassword);
    // Someone else may have come in while the password was being typed.
    if (holder_ != 0 && holder_ != source) return Refuse(source, kRefusedBusy, holder_);
    if (flash.exclusive != 0 && flash.exclusive != source) return Refuse(source, kRefusedNotAllowed);
    Accept(source);
}

void LoginGuard::End() {
    holder_ = 0;
    statusOn_ = false;
}

void LoginGuard::Accept(Address source) {
    const RouterFlash& flash = flash_.Contents();
    holder_ = source;
    // A new session starts without status reports.
    statusOn_ = false;
    // The three table sizes go at 2, 4 and 6, the netmask at 8 and the phone from 12. D channel
    // and line type sit at 32 and 33, and the firmware text starts at 34.
    Bytes p(44, 0);
    SetBe16(p.data() + 2, static_cast<std::uint32_t>(flash.targets.size()));
    SetBe16(p.data() + 4, static_cast<std::uint32_t>(flash.routes.size()));
    SetBe16(p.data() + 6, static_cast<std::uint32_t>(flash.filters.size()));
    SetBe32(p.data() + 8, flash.netmask);
    SetText(p.data() + 12, kPhoneWidth, flash.phone);
    p[32] = flash.dChannel;
    p[33] = flash.lineType;
    SetText(p.data() + 34, kFirmwareWidth, flash.firmware);
    link_.SendReply(source, cmd::kOpenAccepted, p);
}

void LoginGuard::Refuse(Address source, std::uint16_t reason, Address holder) {
    // Four bytes with the reason at 2 and 3, or eight with the holder's address at 4 to 7.
    Bytes p(holder != 0 ? 8 : 4, 0);
    SetBe16(p.data() + 2, reason);
    if (holder != 0) SetBe32(p.data() + 4, holder);
    link_.SendReply(source, cmd::kOpenRefused, p);
}

}  // namespace kaldex::sim
