/*
 * Converts connection targets, routes and filters between their configuration records and the
 * fixed-size entries that go on the wire. Each encoder zeroes the whole entry, then writes every
 * field at its offset from the wire layout namespaces. Each decoder resets the record and reads
 * the fields back through PayloadReader, turning addresses into names or dotted text. Passwords
 * are translated between slash and NUL in both directions. The layer-2 and layer-3 blocks come
 * from the matching definition when one is attached, otherwise from the record itself.
 */
#include "protocol/entry_codec.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "config/protocol_tables.h"
#include "config/text.h"
#include "transport/address.h"

namespace kaldex {

namespace {

constexpr std::size_t kPasswordField = kTargetPasswordWidth;  // 40 bytes on the wire

using namespace wire::target_entry;

// The router separates user id and password by a NUL instead of a slash.
void EncodePassword(std::string_view text, std::uint8_t* out) {
    // Zeroing first pads the field: a shorter text ends in NULs, and a text longer than the field
    // is cut at its width. For example, "user/pw" becomes u s e r 0 p w followed by zeros.
    std::memset(out, 0, kPasswordField);
    for (std::size_t i = 0; i < text.size() && i < kPasswordField; ++i)
        out[i] = text[i] == '/' ? 0 : static_cast<std::uint8_t>(text[i]);
}

// The first NUL stands for the slash when something surrounds it: text before
// it, or a nonzero byte right after it (within the field).
template <std::size_t N>
void DecodePassword(const PayloadReader& p, std::size_t at, char (&text)[N]) {
    // The buffer must be larger than the field, so all 40 bytes plus one more always fit.
    static_assert(N > kPasswordField);
    std::uint8_t field[kPasswordField];
    for (std::size_t i = 0; i < kPasswordField; ++i) field[i] = p.U8(at + i);
    std::size_t length = kPasswordField;
    // Traces: "user\0pw\0…" gives nul=4, so the byte becomes '/' and the next NUL at 7 gives
    // "user/pw". "\0pw\0…" gives nul=0 with 'p' after it, so the result is "/pw". An all-zero
    // field gives length 0, an empty text. A field with no NUL keeps all 40 bytes.
    const auto* first = static_cast<const std::uint8_t*>(std::memchr(field, 0, kPasswordField));
    if (first != nullptr) {
        const std::size_t nul = static_cast<std::size_t>(first - field);
        const std::uint8_t after = nul + 1 < kPasswordField ? field[nul + 1] : 0;
        if (nul > 0 || after != 0) {
            field[nul] = '/';
            // This search starts at the replaced byte, which is now '/', so it finds the NUL that
            // ends the password part.
            const auto* end = static_cast<const std::uint8_t*>(std::memchr(field + nul, 0, kPasswordField - nul));
            length = end != nullptr ? static_cast<std::size_t>(end - field) : kPasswordField;
        } else {
            length = 0;
        }
    }
    CopyText(text, std::string_view(reinterpret_cast<const char*>(field), length));
}

// A match under kHostMask is shown as a name (through the name-resolution switch). Any other mask
// shows it as dotted text, the same form the encoders parse back.
std::string MatchText(Ipv4Value match, Ipv4Value mask) {
    return mask == kHostMask ? AddressToName(match) : FormatDotted(match);
}

}  // namespace

void EncodeTarget(const ConnectionTarget& target, std::uint8_t* out) {
    std::memset(out, 0, wire::kTargetEntrySize);
    PutU32(out + kHost, NameToAddress(TextOf(target.hostName)));
    const std::string_view phone = TextOf(target.phoneNumber);
    std::memcpy(out + kPhone, phone.data(), std::min(phone.size(), wire::kPhoneField));

    // Without a definition, send back the block the router reported, so that
    // it keeps what it had.
    const Layer2Params block = target.layer2 != nullptr ? target.layer2->Block() : target.layer2Params;
    out[kLayer2Type] = static_cast<std::uint8_t>(target.layer2Type);
    PutU16(out + kBlocksize, block.blocksize);
    out[kAddrA] = block.addr_a;
    out[kAddrB] = block.addr_b;
    out[kModulo] = block.modulo;
    out[kWindowsize] = block.windowsize;

    // Layer 3 takes the same fallback: the definition's params when one is attached, otherwise the
    // record's own layer3Params.
    const std::uint8_t* params = target.layer3 != nullptr ? target.layer3->params : target.layer3Params;
    out[kLayer3Type] = static_cast<std::uint8_t>(target.layer3Type);
    // The block holds 16-bit values in the workstation's own byte order.
    for (std::size_t i = 0; i < 6; ++i) {
        // Bytes 0 to 11 are six 16-bit words. They are copied out through memcpy, so no alignment
        // is assumed, and rewritten with PutU16. Byte 12 goes out unchanged.
        std::uint16_t value;
        std::memcpy(&value, params + 2 * i, sizeof value);
        PutU16(out + kLayer3Words + 2 * i, value);
    }
    out[kLayer3Byte12] = params[12];

    // Only the low 16 bits fit the field. For example, a timeout of 70000 goes out as 4464.
    PutU16(out + kTimeout, static_cast<std::uint32_t>(target.timeout) & 0xFFFFu);
    out[kManualOnly] = static_cast<std::uint8_t>(target.manualOnly);
    out[kBundling] = static_cast<std::uint8_t>(target.bundling);
    out[kCompression] = static_cast<std::uint8_t>(target.compression);
    EncodePassword(TextOf(target.senderPassword), out + kSenderPassword);
    EncodePassword(TextOf(target.receiverPassword), out + kReceiverPassword);
}

void EncodeRoute(const RouteEntry& route, std::uint8_t* out) {
    std::memset(out, 0, wire::kRouteEntrySize);
    // The mask is parsed before the match because MatchValue takes it along with the match text.
    const Ipv4Value mask = DottedValue(TextOf(route.netmask));
    namespace field = wire::route_entry;
    PutU32(out + field::kNetmask, mask);
    PutU32(out + field::kMatch, MatchValue(TextOf(route.match), mask));
    PutU32(out + field::kGateway, NameToAddress(TextOf(route.gateway)));
}

void EncodeFilter(const FilterEntry& filter, std::uint8_t* out) {
    std::memset(out, 0, wire::kFilterEntrySize);
    const Ipv4Value sendMask = DottedValue(TextOf(filter.sendMask));
    const Ipv4Value receiveMask = DottedValue(TextOf(filter.receiveMask));
    namespace field = wire::filter_entry;
    PutU32(out + field::kSendMask, sendMask);
    PutU32(out + field::kSendMatch, MatchValue(TextOf(filter.sendMatch), sendMask));
    PutU32(out + field::kReceiveMask, receiveMask);
    PutU32(out + field::kReceiveMatch, MatchValue(TextOf(filter.receiveMatch), receiveMask));
    out[field::kProtocol] = static_cast<std::uint8_t>(filter.protocol);
    out[field::kAction] = static_cast<std::uint8_t>(filter.action);
    // The port is masked to 16 bits like the timeout.
    PutU16(out + field::kPort, static_cast<std::uint32_t>(filter.port) & 0xFFFFu);
}

void DecodeTarget(const PayloadReader& p, std::size_t at, ConnectionTarget& target) {
    // The record is reset first, so fields this function never reads, such as slot, end up at
    // their defaults.
    target = ConnectionTarget{};
    CopyText(target.hostName, AddressToName(p.U32(at + kHost)));
    CopyText(target.phoneNumber, p.Text(at + kPhone, wire::kPhoneField));
    target.layer2Type = p.U8(at + kLayer2Type);
    target.layer2Params.blocksize = p.U16(at + kBlocksize);
    target.layer2Params.addr_a = p.U8(at + kAddrA);
    target.layer2Params.addr_b = p.U8(at + kAddrB);
    target.layer2Params.modulo = p.U8(at + kModulo);
    target.layer2Params.windowsize = p.U8(at + kWindowsize);
    // When this lookup finds no definition, the pointer stays null and EncodeTarget later sends
    // layer2Params back unchanged.
    target.layer2 = Layer2Definitions().FindByBaseAndBlock(target.layer2Type, target.layer2Params);

    // The router's layer-3 block is not read back; the first definition's stands in.
    target.layer3Type = p.U8(at + kLayer3Type);
    // With no layer-3 definitions at all, layer3Params keep the zeros from the reset.
    if (const Layer3Protocol* first = Layer3Definitions().At(0))
        std::memcpy(target.layer3Params, first->params, kLayer3ParamsSize);
    target.layer3 = Layer3Definitions().FindByBaseAndBlock(target.layer3Type, target.layer3Params);

    target.timeout = p.U16(at + kTimeout);
    target.manualOnly = p.U8(at + kManualOnly);
    target.bundling = p.U8(at + kBundling);
    target.compression = p.U8(at + kCompression);
    DecodePassword(p, at + kSenderPassword, target.senderPassword);
    DecodePassword(p, at + kReceiverPassword, target.receiverPassword);
}

void DecodeRoute(const PayloadReader& p, std::size_t at, RouteEntry& route) {
    route = RouteEntry{};
    namespace field = wire::route_entry;
    // The mask is read first because MatchText needs it to choose between a name and dotted text.
    const Ipv4Value mask = p.U32(at + field::kNetmask);
    CopyText(route.netmask, FormatDotted(mask));
    CopyText(route.match, MatchText(p.U32(at + field::kMatch), mask));
    CopyText(route.gateway, AddressToName(p.U32(at + field::kGateway)));
}

void DecodeFilter(const PayloadReader& p, std::size_t at, FilterEntry& filter) {
    filter = FilterEntry{};
    namespace field = wire::filter_entry;
    // Both masks are read before the matches for the same reason as in DecodeRoute.
    const Ipv4Value sendMask = p.U32(at + field::kSendMask);
    const Ipv4Value receiveMask = p.U32(at + field::kReceiveMask);
    CopyText(filter.sendMask, FormatDotted(sendMask));
    CopyText(filter.sendMatch, MatchText(p.U32(at + field::kSendMatch), sendMask));
    CopyText(filter.receiveMask, FormatDotted(receiveMask));
    CopyText(filter.receiveMatch, MatchText(p.U32(at + field::kReceiveMatch), receiveMask));
    filter.protocol = p.U8(at + field::kProtocol);
    filter.action = p.U8(at + field::kAction);
    filter.port = p.U16(at + field::kPort);
}

}  // namespace kaldex
