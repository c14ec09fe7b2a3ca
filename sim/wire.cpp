/*
 * Encodes and decodes the router's wire formats: datagram framing, big-endian table entries for
 * targets, routes and filters, and the XOR scrambling of passwords. Each encoder writes into a
 * caller buffer of its entry size, and its decoder reads the same offsets back. The target and
 * filter encoders zero the whole entry first because SetText leaves bytes past the text untouched.
 * KeyStream derives the key bytes, Unscramble XORs them in, and PaddedPassword gives a stored
 * password in the same fixed-width form so the two can be compared.
 */
#include "sim/wire.h"

#include <cstdio>
#include <cstring>

namespace kaldex::sim {

// Every code in cmd has a name; any other value is printed as four hex digits, e.g. 0x2000 gives
// "0x2000", which fits the eight-byte buffer with its NUL.
std::string CommandName(std::uint16_t command) {
    switch (command) {
    case cmd::kLoaderStart: return "LoaderStart";
    case cmd::kFirmwareBlock: return "FirmwareBlock";
    case cmd::kFirmwareEnd: return "FirmwareEnd";
    case cmd::kResetToLoader: return "ResetToLoader";
    case cmd::kOpenRequest: return "OpenRequest";
    case cmd::kClose: return "Close";
    case cmd::kSetPassword: return "SetPassword";
    case cmd::kReadEntry: return "ReadEntry";
    case cmd::kReadAccounting: return "ReadAccounting";
    case cmd::kConnect: return "Connect";
    case cmd::kDisconnect: return "Disconnect";
    case cmd::kStatusOn: return "StatusOn";
    case cmd::kStatusOff: return "StatusOff";
    case cmd::kWriteEntry: return "WriteEntry";
    case cmd::kWriteSettings: return "WriteSettings";
    case cmd::kPasswordAnswer: return "PasswordAnswer";
    case cmd::kScan: return "Scan";
    case cmd::kOverviewScan: return "OverviewScan";
    case cmd::kLoaderReady: return "LoaderReady";
    case cmd::kStatusReport: return "StatusReport";
    case cmd::kChallenge: return "Challenge";
    case cmd::kOpenAccepted: return "OpenAccepted";
    case cmd::kOpenRefused: return "OpenRefused";
    case cmd::kSetPasswordResult: return "SetPasswordResult";
    case cmd::kEntryData: return "EntryData";
    case cmd::kAccountingData: return "AccountingData";
    case cmd::kWriteEntryResult: return "WriteEntryResult";
    case cmd::kWriteSettingsResult: return "WriteSettingsResult";
    case cmd::kScanReply: return "ScanReply";
    case cmd::kOverviewReply: return "OverviewReply";
    case cmd::kAck: return "Ack";
    default: {
        char text[8];
        std::snprintf(text, sizeof text, "0x%04x", command);
        return text;
    }
    }
}

// No terminator is written and longer text is cut, so a field filled to its width has no NUL;
// callers rely on the destination being zeroed beforehand.
void SetText(std::uint8_t* p, std::size_t width, std::string_view text) {
    std::memcpy(p, text.data(), text.size() < width ? text.size() : width);
}

// The vector starts zeroed, so an empty payload yields the header alone; command fills bytes 0-1
// and sequence bytes 2-3, most significant byte first.
Bytes Datagram(std::uint16_t command, std::uint16_t sequence, const Bytes& payload) {
    Bytes d(kHeader + payload.size(), 0);
    SetBe16(d.data(), command);
    SetBe16(d.data() + 2, sequence);
    if (!payload.empty()) std::memcpy(d.data() + kHeader, payload.data(), payload.size());
    return d;
}

namespace {

// Entry offsets of a connection target.
constexpr std::size_t kPartner = 0;
constexpr std::size_t kPhone = 4;
constexpr std::size_t kLayer2Type = 24;
constexpr std::size_t kBlocksize = 25;
constexpr std::size_t kAddrA = 27;
constexpr std::size_t kAddrB = 28;
constexpr std::size_t kModulo = 29;
constexpr std::size_t kWindowsize = 30;
constexpr std::size_t kLayer3Type = 31;
constexpr std::size_t kLayer3Words = 32;  // six 16-bit values, most significant byte first
constexpr std::size_t kLayer3Last = 44;
constexpr std::size_t kTimeout = 45;
constexpr std::size_t kManualOnly = 47;
constexpr std::size_t kBundling = 48;
constexpr std::size_t kCompression = 49;
constexpr std::size_t kSenderPassword = 50;
constexpr std::size_t kReceiverPassword = 90;

// Reads the whole fixed-width field and strips only trailing NULs, so the padding goes while a NUL
// inside the text stays.
std::string PasswordFrom(const std::uint8_t* field) {
    std::string text(reinterpret_cast<const char*>(field), kTargetPasswordWidth);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

}  // namespace

void EncodeTarget(const Target& t, std::uint8_t* out) {
    // Clearing first makes the padding after each text, and any byte no field covers, zero.
    std::memset(out, 0, kTargetEntrySize);
    SetBe32(out + kPartner, t.partner);
    SetText(out + kPhone, kPhoneWidth, t.phone);
    out[kLayer2Type] = t.layer2Type;
    SetBe16(out + kBlocksize, t.blocksize);
    out[kAddrA] = t.addrA;
    out[kAddrB] = t.addrB;
    out[kModulo] = t.modulo;
    out[kWindowsize] = t.windowsize;
    out[kLayer3Type] = t.layer3Type;
    // Each pair of layer3 bytes goes out odd index first: layer3[0]=0x12 and layer3[1]=0x34 make
    // 0x3412, written as 0x34 then 0x12. DecodeTarget splits them back the same way, and
    // layer3[12] takes one byte of its own.
    for (std::size_t i = 0; i < 6; ++i)
        SetBe16(out + kLayer3Words + 2 * i, t.layer3[2 * i] | (t.layer3[2 * i + 1] << 8));
    out[kLayer3Last] = t.layer3[12];
    SetBe16(out + kTimeout, t.timeout);
    out[kManualOnly] = t.manualOnly;
    out[kBundling] = t.bundling;
    out[kCompression] = t.compression;
    SetText(out + kSenderPassword, kTargetPasswordWidth, t.senderPassword);
    SetText(out + kReceiverPassword, kTargetPasswordWidth, t.receiverPassword);
}

Target DecodeTarget(const std::uint8_t* in) {
    Target t;
    t.partner = Be32(in + kPartner);
    t.phone = FieldText(std::string_view(reinterpret_cast<const char*>(in + kPhone), kPhoneWidth), kPhoneWidth);
    t.layer2Type = in[kLayer2Type];
    t.blocksize = Be16(in + kBlocksize);
    t.addrA = in[kAddrA];
    t.addrB = in[kAddrB];
    t.modulo = in[kModulo];
    t.windowsize = in[kWindowsize];
    t.layer3Type = in[kLayer3Type];
    for (std::size_t i = 0; i < 6; ++i) {
        const std::uint16_t v = Be16(in + kLayer3Words + 2 * i);
        t.layer3[2 * i] = static_cast<std::uint8_t>(v);
        t.layer3[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    t.layer3[12] = in[kLayer3Last];
    t.timeout = Be16(in + kTimeout);
    t.manualOnly = in[kManualOnly];
    t.bundling = in[kBundling];
    t.compression = in[kCompression];
    t.senderPassword = PasswordFrom(in + kSenderPassword);
    t.receiverPassword = PasswordFrom(in + kReceiverPassword);
    return t;
}

// Writes all three words, netmask, match and gateway, so no clearing is needed; DecodeRoute reads
// them in the same order.
void EncodeRoute(const Route& r, std::uint8_t* out) {
    SetBe32(out, r.netmask);
    SetBe32(out + 4, r.match);
    SetBe32(out + 8, r.gateway);
}

Route DecodeRoute(const std::uint8_t* in) { return Route{Be32(in), Be32(in + 4), Be32(in + 8)}; }

// Bytes 18 and 19 belong to no field and stay zero from the clearing; the port sits at 20-21, and
// DecodeFilter skips the same gap.
void EncodeFilter(const Filter& f, std::uint8_t* out) {
    std::memset(out, 0, kFilterEntrySize);
    SetBe32(out, f.sendMask);
    SetBe32(out + 4, f.sendMatch);
    SetBe32(out + 8, f.receiveMask);
    SetBe32(out + 12, f.receiveMatch);
    out[16] = f.protocol;
    out[17] = f.action;
    SetBe16(out + 20, f.port);
}

Filter DecodeFilter(const std::uint8_t* in) {
    Filter f;
    f.sendMask = Be32(in);
    f.sendMatch = Be32(in + 4);
    f.receiveMask = Be32(in + 8);
    f.receiveMatch = Be32(in + 12);
    f.protocol = in[16];
    f.action = in[17];
    f.port = Be16(in + 20);
    return f;
}

// Each byte is the next state of an 8-bit generator seeded from the key modulo 257, so keys 257
// apart give the same stream; 0, 257 and 65535 (257 times 255) all seed state 0. XORing with the
// same stream twice restores the input.
std::array<std::uint8_t, kPasswordWidth> KeyStream(std::uint16_t key) {
    std::array<std::uint8_t, kPasswordWidth> stream{};
    // 256 as a remainder does not fit the 8-bit state and starts it at 0.
    std::uint32_t state = (key % 257u) & 0xFFu;
    for (std::uint8_t& byte : stream) {
        const std::uint32_t product = (state + 13u) * 167u;
        state = (product >> 6) & 0xFFu;
        byte = static_cast<std::uint8_t>(state);
    }
    return stream;
}

// The same stream scrambles, so this call also scrambles a plain password; scrambled must hold
// kPasswordWidth bytes.
std::array<std::uint8_t, kPasswordWidth> Unscramble(const std::uint8_t* scrambled, std::uint16_t key) {
    std::array<std::uint8_t, kPasswordWidth> plain = KeyStream(key);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] ^= scrambled[i];
    return plain;
}

// The zero-initialised array supplies the NUL padding, and a longer password is cut, so passwords
// that agree in their first kPasswordWidth bytes compare equal.
std::array<std::uint8_t, kPasswordWidth> PaddedPassword(std::string_view password) {
    std::array<std::uint8_t, kPasswordWidth> padded{};
    SetText(padded.data(), padded.size(), password);
    return padded;
}

}  // namespace kaldex::sim
