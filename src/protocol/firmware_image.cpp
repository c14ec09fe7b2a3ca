/*
 * Builds the configuration records that go into a firmware image and writes them into its
 * configuration area. Each Make*Record function fills a fixed-size RecordWriter: the constructor
 * stamps the common header (two fixed bytes, type, size, index), the field writers place values at
 * fixed offsets, and Finish stores the checksum. ConfigurationRecords concatenates settings,
 * targets, routes and filters in that order. EmbedConfiguration then finds the area through
 * ConfigurationAreaOffset and copies the whole block there, or refuses the image without changing
 * it.
 */
#include "protocol/firmware_image.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "config/text.h"
#include "transport/byte_order.h"

namespace kaldex {

namespace {

// Little-endian writes into a fixed record; offsets are compile-time layout
// constants, so a range check here would only hide layout mistakes.
template <std::size_t N>
class RecordWriter {
public:
    // bytes_ starts all zero, so every field the record does not set stays 0, including the
    // checksum at bytes 2 and 3 until Finish.
    RecordWriter(ConfigurationRecordType type, std::uint16_t index) {
        bytes_[0] = 0xEF;
        bytes_[1] = 0xBE;
        bytes_[4] = type;
        bytes_[6] = static_cast<std::uint8_t>(N);
        U16(8, index);
    }
    void U8(std::size_t at, std::uint32_t v) { bytes_[at] = static_cast<std::uint8_t>(v); }
    void U16(std::size_t at, std::uint32_t v) { PutLeU16(bytes_.data() + at, v); }
    void U32(std::size_t at, std::uint32_t v) { PutLeU32(bytes_.data() + at, v); }
    // At most width bytes; the rest stays NUL.
    void Text(std::size_t at, std::size_t width, std::string_view text) {
        // Longer text is silently cut to width bytes. Text exactly width bytes long fills the
        // field with no NUL after it.
        std::memcpy(bytes_.data() + at, text.data(), std::min(text.size(), width));
    }
    void Bytes(std::size_t at, const std::uint8_t* src, std::size_t n) { std::memcpy(bytes_.data() + at, src, n); }
    std::array<std::uint8_t, N> Finish() {
        // The checksum field is still zero when the sum is taken, so the finished record's words
        // sum to 0xFFFF in ones' complement.
        U16(2, ConfigurationChecksum(bytes_));
        return bytes_;
    }

private:
    std::array<std::uint8_t, N> bytes_{};
};

// "user/password" goes to the router as two NUL-separated strings.
void PutPassword(RecordWriter<kTargetRecordSize>& w, std::size_t at, std::string_view text) {
    // Only the first kTargetPasswordWidth characters are used. Each '/' becomes 0, so "a/b" is
    // written as 'a', 0, 'b', and the rest of the field stays NUL.
    std::string_view rest = text.substr(0, kTargetPasswordWidth);
    for (std::size_t i = 0; i < rest.size(); ++i) w.U8(at + i, rest[i] == '/' ? 0 : static_cast<std::uint8_t>(rest[i]));
}

template <std::size_t N>
void AppendRecord(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, N>& record) {
    out.insert(out.end(), record.begin(), record.end());
}

}  // namespace

std::optional<std::size_t> ConfigurationAreaOffset(std::span<const std::uint8_t> image) {
    if (image.size() < kFirmwareMinSize) return std::nullopt;
    if (GetLeU16(image.data() + kFirmwareMarkerOffset) != kFirmwareMarker) return std::nullopt;
    const std::uint32_t paragraph = GetLeU16(image.data() + kFirmwareAreaPointerOffset);
    if (paragraph < kFirmwareLoadParagraph) return std::nullopt;
    // The pointer counts 16-byte paragraphs from the load paragraph. For example, 0x9000 gives
    // (0x9000 - 0x8000) * 16 = 0x10000. A pointer equal to 0x8000 puts the area at offset 0.
    return static_cast<std::size_t>(paragraph - kFirmwareLoadParagraph) * 16;
}

std::uint16_t ConfigurationChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    // Sums whole little-endian words first. An odd length leaves i on the last byte, which is
    // added as a low byte.
    for (; i + 1 < bytes.size(); i += 2) sum += GetLeU16(bytes.data() + i);
    if (i < bytes.size()) sum += bytes[i];
    while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::array<std::uint8_t, kSettingsRecordSize> MakeSettingsRecord(const RouterSettings& settings,
                                                                 Ipv4Value workstation) {
    RecordWriter<kSettingsRecordSize> w(kSettingsRecord, 0);
    const Ipv4Value address = NameToAddress(TextOf(settings.address));
    const Ipv4Value netmask = NameToAddress(TextOf(settings.netmask));
    w.U32(10, address);
    w.U32(14, netmask);
    // Sets every host bit of the address that the netmask leaves clear, giving the subnet's
    // broadcast address.
    w.U32(18, address | ~netmask);
    w.U16(22, 1504);
    w.Text(24, kPhoneNumberWidth, TextOf(settings.phoneNumber));
    w.U8(44, settings.lineType);
    // The workstation address goes in only for an exclusive router; otherwise the field is 0.
    w.U32(45, settings.exclusive != 0 ? workstation : 0);
    w.Text(49, 10, TextOf(settings.password));
    w.U8(59, settings.dChannel);
    w.Text(60, 10, TextOf(settings.firmwareVersion));
    return w.Finish();
}

std::array<std::uint8_t, kTargetRecordSize> MakeTargetRecord(const ConnectionTarget& target, std::uint16_t index) {
    RecordWriter<kTargetRecordSize> w(kTargetRecord, index);
    w.U32(10, NameToAddress(TextOf(target.hostName)));
    w.Text(18, kPhoneNumberWidth, TextOf(target.phoneNumber));
    w.U8(43, static_cast<std::uint32_t>(target.layer2Type));
    w.U8(44, 9);
    // A target without layer-2 or layer-3 parameters keeps zeros in those bytes. Only the type
    // bytes and the fixed values at 44 and 54 are written.
    if (const Layer2Protocol* l2 = target.layer2) {
        w.U16(45, l2->blocksize);
        w.U8(47, l2->addr_a);
        w.U8(48, l2->addr_b);
        w.U8(49, l2->modulo);
        w.U8(50, l2->windowsize);
    }
    w.U8(53, static_cast<std::uint32_t>(target.layer3Type));
    w.U8(54, 14);
    if (const Layer3Protocol* l3 = target.layer3) w.Bytes(55, l3->params, 13);
    w.U16(68, static_cast<std::uint32_t>(target.timeout));
    w.U8(70, static_cast<std::uint32_t>(target.compression));
    w.U8(71, static_cast<std::uint32_t>(target.manualOnly));
    PutPassword(w, 72, TextOf(target.receiverPassword));
    PutPassword(w, 112, TextOf(target.senderPassword));
    // Bundling asks for two channels and no bundling for one. The same count is written to both
    // fields.
    const std::uint32_t channels = target.bundling != 0 ? 2 : 1;
    w.U16(152, channels);
    w.U16(154, channels);
    return w.Finish();
}

std::array<std::uint8_t, kRouteRecordSize> MakeRouteRecord(const RouteEntry& route, std::uint16_t index) {
    RecordWriter<kRouteRecordSize> w(kRouteRecord, index);
    w.U32(12, NameToAddress(TextOf(route.netmask)));
    w.U32(16, NameToAddress(TextOf(route.match)));
    w.U32(24, NameToAddress(TextOf(route.gateway)));
    return w.Finish();
}

std::array<std::uint8_t, kFilterRecordSize> MakeFilterRecord(const FilterEntry& filter, std::uint16_t index) {
    RecordWriter<kFilterRecordSize> w(kFilterRecord, index);
    w.U8(10, static_cast<std::uint32_t>(filter.action));
    w.U8(11, static_cast<std::uint32_t>(filter.protocol));
    w.U32(12, NameToAddress(TextOf(filter.sendMask)));
    w.U32(16, NameToAddress(TextOf(filter.sendMatch)));
    w.U32(20, NameToAddress(TextOf(filter.receiveMask)));
    w.U32(24, NameToAddress(TextOf(filter.receiveMatch)));
    w.U16(30, static_cast<std::uint32_t>(filter.port));
    return w.Finish();
}

std::vector<std::uint8_t> ConfigurationRecords(const RouterSettings& settings, Ipv4Value workstation,
                                               const TargetList* targets, const RouteList* routes,
                                               const FilterList* filters) {
    std::vector<std::uint8_t> out;
    AppendRecord(out, MakeSettingsRecord(settings, workstation));
    if (targets != nullptr) {
        std::uint16_t index = 0;
        // The index counts only the targets that are written. If the second of three targets lacks
        // a protocol, the third gets index 1.
        for (const ConnectionTarget* t : *targets) {
            // The router cannot use a target whose link protocols it is not told.
            if (t->layer2 == nullptr || t->layer3 == nullptr) continue;
            AppendRecord(out, MakeTargetRecord(*t, index++));
        }
    }
    if (routes != nullptr) {
        std::uint16_t index = 0;
        for (const RouteEntry* r : *routes) AppendRecord(out, MakeRouteRecord(*r, index++));
    }
    if (filters != nullptr) {
        std::uint16_t index = 0;
        for (const FilterEntry* f : *filters) AppendRecord(out, MakeFilterRecord(*f, index++));
    }
    return out;
}

bool EmbedConfiguration(std::vector<std::uint8_t>& image, std::span<const std::uint8_t> records) {
    const std::optional<std::size_t> area = ConfigurationAreaOffset(image);
    // The first size test keeps image.size() - *area from wrapping. For example, a 0x60000-byte
    // image with its area at 0x10000 takes at most 0x50000 bytes of records.
    if (!area || *area > image.size() || records.size() > image.size() - *area) return false;
    std::copy(records.begin(), records.end(), image.begin() + static_cast<std::ptrdiff_t>(*area));
    return true;
}

}  // namespace kaldex
