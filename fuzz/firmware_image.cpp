// Firmware images: the tool's check of an image and its record writer, and
// the simulated loader's check of an image and its reading of the records.
//
// Input: two bytes of area paragraph, one byte of flags, then bytes that
// land in the image at its configuration area as they stand and are also
// decoded as table entries (as EntryData carries them) for the writer.
// Whatever the writer embeds, the loader must read back.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/records.h"
#include "config/text.h"
#include "protocol/catalogue.h"
#include "protocol/entry_codec.h"
#include "protocol/firmware_image.h"
#include "sim/firmware.h"
#include "support.h"

namespace kaldex::fuzz {
namespace {

const std::vector<std::uint8_t>& Template() {
    static const std::vector<std::uint8_t> image = [] {
        std::vector<std::uint8_t> out;
        std::string error;
        if (!sim::MakeFirmwareImage(sim::FirmwareRecipe{"4.20", true, sim::kImageMinSize}, out, error)) std::abort();
        return out;
    }();
    return image;
}

void Put16(std::vector<std::uint8_t>& image, std::size_t at, std::uint16_t v) {
    if (at + 1 < image.size()) {
        image[at] = static_cast<std::uint8_t>(v);
        image[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
}

}  // namespace
}  // namespace kaldex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kaldex;
    using namespace kaldex::fuzz;
    PrepareProcess();
    Input in(data, size);
    const std::uint16_t paragraph = static_cast<std::uint16_t>(in.Byte() | (in.Byte() << 8));
    const std::uint8_t flags = in.Byte();
    const std::vector<std::uint8_t> rest = in.Rest();

    // The image as a file could hold it: length, pointer, marker, area bytes.
    {
        std::vector<std::uint8_t> image = Template();
        if ((flags & 0x01) != 0)
            image.resize(image.size() - 1 - (flags >> 4));
        else if ((flags & 0x02) != 0)
            image.resize(image.size() + (std::size_t{flags} << 4));
        if ((flags & 0x04) != 0) Put16(image, kFirmwareAreaPointerOffset, paragraph);
        if ((flags & 0x08) != 0) Put16(image, kFirmwareMarkerOffset, paragraph);
        const auto area = ConfigurationAreaOffset(image);
        const std::size_t at = area.value_or(sim::kImageAreaOffset);
        for (std::size_t i = 0; i < rest.size() && at + i < image.size(); ++i) image[at + i] = rest[i];
        sim::RouterFlash flash;
        std::string error;
        (void)sim::ReadImageConfiguration(image, flash, error);
        (void)ConfigurationChecksum(image);
    }

    // The writer, with tables decoded from the same bytes.
    TargetList targets = MakeTargetList();
    RouteList routes = MakeRouteList();
    FilterList filters = MakeFilterList();
    const PayloadReader p(rest.data(), rest.size());
    std::size_t at = 0;
    for (int i = 0; i < (flags & 0x03) && at < rest.size(); ++i, at += wire::kTargetEntrySize) {
        ConnectionTarget t{};
        DecodeTarget(p, at, t);
        targets.Append(CloneTarget(t));
    }
    for (int i = 0; i < ((flags >> 2) & 0x03) && at < rest.size(); ++i, at += wire::kRouteEntrySize) {
        RouteEntry r{};
        DecodeRoute(p, at, r);
        routes.Append(CloneRoute(r));
    }
    for (int i = 0; i < ((flags >> 4) & 0x03) && at < rest.size(); ++i, at += wire::kFilterEntrySize) {
        FilterEntry f{};
        DecodeFilter(p, at, f);
        filters.Append(CloneFilter(f));
    }
    RouterSettings settings{};
    CopyText(settings.address, "192.168.1.254");
    CopyText(settings.netmask, "255.255.255.0");
    CopyText(settings.phoneNumber, "0301234567");
    CopyText(settings.firmwareVersion, "4.20");
    settings.dChannel = (flags & 0x40) != 0 ? 1 : 0;
    settings.exclusive = (flags & 0x80) != 0 ? 1 : 0;
    const std::vector<std::uint8_t> records = ConfigurationRecords(settings, 0x0A000001u, &targets, &routes, &filters);
    std::vector<std::uint8_t> image = Template();
    if (!EmbedConfiguration(image, records)) return 0;
    sim::RouterFlash flash;
    std::string error;
    if (!sim::ReadImageConfiguration(image, flash, error)) {
        std::fprintf(stderr, "the loader refuses what the tool wrote: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
