// Firmware images, their configuration records and the download itself.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "config/protocol_tables.h"
#include "config/text.h"
#include "protocol/firmware_image.h"
#include "support/protocol_harness.h"
#include "support/temp_directory.h"

namespace kaldex::test {
namespace {

namespace fs = std::filesystem;

// Ones' complement sum of little-endian words, folded: 0xFFFF over a record
// whose checksum is right.
std::uint16_t FoldedSum(const std::uint8_t* p, std::size_t n) {
    // Words are summed in 32 bits and the carries are folded back until 16 bits remain: {0xFF,
    // 0xFF, 0x01, 0x00} sums to 0x10000, which folds to 0x0001.
    std::uint32_t sum = 0;
    // Pairs are read little-endian; an odd final byte is added alone as a low byte.
    for (std::size_t i = 0; i + 1 < n; i += 2) sum += p[i] | (p[i + 1] << 8);
    if (n % 2 != 0) sum += p[n - 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

template <class Container>
Bytes AsBytes(const Container& c) {
    // Copies any byte container into Bytes, so records can be compared with EXPECT_EQ against the
    // expected tables.
    return Bytes(c.begin(), c.end());
}

// 192.168.1.254/24, "0301234567", DSS1 dial-up, firmware "153", password of
// 12 characters (cut to 10 in the record).
RouterSettings SampleSettings(bool exclusive) {
    // Value-initialised, so every field not set below, and the unused tail of each text field, is
    // zero in the record.
    RouterSettings s{};
    CopyText(s.address, "192.168.1.254");
    CopyText(s.netmask, "255.255.255.0");
    CopyText(s.phoneNumber, "0301234567");
    s.dChannel = 1;
    CopyText(s.firmwareVersion, "153");
    s.lineType = 0;
    // Twelve characters given, but the record holds ten, as the "geheimwort" bytes in
    // kSettingsRecord show.
    CopyText(s.password, "geheimwort12");
    s.exclusive = exclusive ? 1 : 0;
    return s;
}

// The settings record of SampleSettings(true) for workstation 10.0.0.1.
const Bytes kSettingsRecord = {
    0xEF, 0xBE, 0x12, 0x58, 0x01, 0x00, 0x46, 0x00, 0x00, 0x00,  // header, checksum 0x5812
    0xFE, 0x01, 0xA8, 0xC0,                                      // 192.168.1.254
    0x00, 0xFF, 0xFF, 0xFF,                                      // 255.255.255.0
    0xFF, 0x01, 0xA8, 0xC0,                                      // 192.168.1.255
    0xE0, 0x05,                                                  // 1504
    0x30, 0x33, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,  // "0301234567"
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00,                                                        // line type
    0x01, 0x00, 0x00, 0x0A,                                      // workstation 10.0.0.1
    0x67, 0x65, 0x68, 0x65, 0x69, 0x6D, 0x77, 0x6F, 0x72, 0x74,  // "geheimwort"
    0x01,                                                        // DSS1
    0x31, 0x35, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // "153"
};

TEST(FirmwareRecords, SettingsRecordIsByteExactAndChecksummed) {
    struct Case {
        bool exclusive;
        Bytes checksum;
        Bytes workstation;
    };
    // Only the checksum and the workstation differ between the two cases, so each is patched into
    // a copy of kSettingsRecord.
    const Case cases[] = {
        {true, {0x12, 0x58}, {0x01, 0x00, 0x00, 0x0A}},
        {false, {0x1C, 0x59}, {0x00, 0x00, 0x00, 0x00}},  // not exclusive: no workstation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exclusive);
        Bytes expected = kSettingsRecord;
        // The checksum starts at offset 2. The workstation starts at offset 45: ten header bytes,
        // three 4-byte addresses, the 2-byte value, the 20-byte phone field and the line-type byte
        // come first.
        std::copy(c.checksum.begin(), c.checksum.end(), expected.begin() + 2);
        std::copy(c.workstation.begin(), c.workstation.end(), expected.begin() + 45);
        const auto record = MakeSettingsRecord(SampleSettings(c.exclusive), kTool);
        EXPECT_EQ(AsBytes(record), expected);
        // A record whose folded sum is 0xFFFF carries a checksum that makes its complement zero,
        // so this holds for both exclusive values.
        EXPECT_EQ(FoldedSum(record.data(), record.size()), 0xFFFF);  // complement 0
    }
}

TEST(FirmwareRecords, TargetRouteAndFilterRecordsAreByteExact) {
    ConnectionTarget t{};
    CopyText(t.hostName, "10.1.2.3");
    CopyText(t.phoneNumber, "0891234");
    // Definitions are looked up by name in the shared tables; the expected bytes below follow from
    // the entries found.
    t.layer2 = Layer2Definitions().FindByName("x75");
    t.layer2Type = 1;
    t.layer3 = Layer3Definitions().FindByName("t70nl");
    t.layer3Type = 1;
    t.timeout = 300;
    t.compression = 1;
    t.manualOnly = 0;
    t.bundling = 1;
    CopyText(t.receiverPassword, "gast/geheim");
    CopyText(t.senderPassword, "ich/pw");
    const Bytes target = {
        0xEF, 0xBE, 0xEB, 0xBA, 0x02, 0x00, 0xA4, 0x00, 0x00, 0x00,                          // header, index 0
        0x03, 0x02, 0x01, 0x0A,                                                              // 10.1.2.3
        0x00, 0x00, 0x00, 0x00, 0x30, 0x38, 0x39, 0x31, 0x32, 0x33, 0x34, 0x00, 0x00, 0x00,  // "0891234"
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x09,  // x75, 9
        0xDC, 0x05, 0x03, 0x01, 0x08, 0x07,                                                        // 1500, 3, 1, 8, 7
        0x00, 0x00, 0x01, 0x0E,                                                                    // t70nl, 14
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x2C, 0x01,  // timeout 300
        0x01, 0x00,                                                  // compression, manual
        0x67, 0x61, 0x73, 0x74, 0x00, 0x67, 0x65, 0x68, 0x65, 0x69,  // "gast" NUL "geheim"
        0x6D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x69, 0x63, 0x68, 0x00, 0x70, 0x77,
        0x00, 0x00, 0x00, 0x00,  // "ich" NUL "pw"
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00,  // bundled: 2
                                                                                                         // channels
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    // The index goes into header bytes 8 and 9, low byte first, as index 2 and index 1 do in the
    // route and filter records below.
    const auto targetRecord = MakeTargetRecord(t, 0);
    EXPECT_EQ(AsBytes(targetRecord), target);
    EXPECT_EQ(FoldedSum(targetRecord.data(), targetRecord.size()), 0xFFFF);

    RouteEntry r{};
    CopyText(r.netmask, "255.255.0.0");
    CopyText(r.match, "172.16.0.0");
    CopyText(r.gateway, "10.0.0.9");
    // Route record with index 2 and length 28; its addresses are also stored low octet first.
    EXPECT_EQ(AsBytes(MakeRouteRecord(r, 2)),
              (Bytes{0xEF, 0xBE, 0xD5, 0x8A, 0x03, 0x00, 0x1C, 0x00, 0x02, 0x00,  // index 2
                     0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,                          // 255.255.0.0
                     0x00, 0x00, 0x10, 0xAC,                                      // 172.16.0.0
                     0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x0A}));           // 10.0.0.9

    FilterEntry f{};
    CopyText(f.sendMask, "255.255.255.255");
    CopyText(f.sendMatch, "10.0.0.5");
    CopyText(f.receiveMask, "0.0.0.0");
    CopyText(f.receiveMatch, "0.0.0.0");
    f.protocol = 6;
    // The port is stored in the record's last two bytes, low byte first, as 0x90 0x1F.
    f.port = 8080;
    f.action = 1;
    EXPECT_EQ(AsBytes(MakeFilterRecord(f, 1)),
              (Bytes{0xEF, 0xBE, 0x55, 0x11, 0x04, 0x00, 0x20, 0x00, 0x01, 0x00,                 // index 1
                     0x01, 0x06,                                                                 // accept, TCP
                     0xFF, 0xFF, 0xFF, 0xFF,                                                     // 255.255.255.255
                     0x05, 0x00, 0x00, 0x0A,                                                     // 10.0.0.5
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0x1F}));  // port 8080
}

TEST(FirmwareRecords, TargetsLackingADefinitionAreLeftOutAndIndexesCloseTheGap) {
    const char* hosts[] = {"10.0.0.21", "10.0.0.22", "10.0.0.23", "10.0.0.24"};
    TargetList targets = MakeTargetList();
    for (const char* host : hosts) {
        ConnectionTarget t = MakeDefaultTarget();
        CopyText(t.hostName, host);
        targets.Append(CloneTarget(t));
    }
    targets.ElementAt(2)->layer3 = nullptr;  // layer 2 but no layer 3
    targets.ElementAt(4)->layer2 = nullptr;
    RouteList routes = MakeRouteList();
    RouteEntry r{};
    CopyText(r.gateway, "10.0.0.9");
    routes.Append(CloneRoute(r));

    // The two targets without a full pair of layer definitions are left out. That leaves the
    // 70-byte settings record, two 164-byte target records and one 28-byte route record; no filter
    // list is given.
    const Bytes all = ConfigurationRecords(SampleSettings(false), kTool, &targets, &routes, nullptr);
    ASSERT_EQ(all.size(), 70u + 2 * 164u + 28u);
    struct Expected {
        std::size_t at;
        std::uint8_t type, length, index, lastAddressByte;
    };
    const Expected records[] = {
        {70, 2, 164, 0, 21},
        {234, 2, 164, 1, 23},  // 10.0.0.22 left out
        {398, 3, 28, 0, 0},
    };
    for (const Expected& e : records) {
        SCOPED_TRACE(e.at);
        EXPECT_EQ(all[e.at], 0xEF);
        EXPECT_EQ(all[e.at + 4], e.type);
        EXPECT_EQ(all[e.at + 6], e.length);
        EXPECT_EQ(all[e.at + 8], e.index);
        // High byte of the two-byte index, zero for indexes this small.
        EXPECT_EQ(all[e.at + 9], 0);
        if (e.type == 2) {
            // The first host-address byte is the address's last octet, since addresses are stored
            // low octet first.
            EXPECT_EQ(all[e.at + 10], e.lastAddressByte);
        }
        // Each record checks on its own, not only the whole concatenation.
        EXPECT_EQ(FoldedSum(all.data() + e.at, e.length), 0xFFFF);
    }
}

// ------------------------------------------------------------------ download

constexpr Ipv4Value kLoader = 0xC0A801FEu;  // 192.168.1.254, the new router address
// Hardware address the download starts with and the loader answers with; scan replies with another
// one belong to another router.
constexpr HardwareAddress kHw = {0x00, 0x20, 0xAF, 0x12, 0x34, 0x56};
// The refusal cases read the paragraph relative to 0x8000: 0x7FFF lies before the image and 0xE000
// at its end, so 0xD000 places the area 0x50000 bytes in.
constexpr std::size_t kArea = 0x50000;  // paragraph 0xD000
const Bytes kHwBytes(kHw.begin(), kHw.end());

class FirmwareDownload : public ProtocolHarness {
public:
    // The recovery cases script the loader from outside the fixture.
    using ProtocolHarness::protocol;
    using ProtocolHarness::Reply;
    using ProtocolHarness::socket;
    using ProtocolHarness::Tick;
    // The loader is a raw peer at kLoader, on the same simulated network and loop as the harness.
    FirmwareDownload() : loader(net, loop, kLoader) {}

    void SetUp() override {
        ProtocolHarness::SetUp();
        // The images are written into this temporary directory, so it must exist.
        ASSERT_FALSE(dir.empty());
        protocol.Firmware().SetFirmwareDirectory(dir.string());
        // While loaderAcks is set, the loader acknowledges each datagram with a nonzero sequence
        // at once by echoing the sequence, so a whole transfer can run within one delivery.
        // Unnumbered datagrams, with sequence 0, get no answer.
        loader.onReceive = [this](const Datagram& d) {
            if (loaderAcks && d.Sequence() != 0) loader.Send(d.source, Frame(0xFF00, 0, Be16(d.Sequence())));
        };
    }

    // A file of the given size with a byte pattern, the marker and the area
    // pointer at their places (when the file is long enough to hold them).
    Bytes WriteImage(const std::string& name, std::size_t size, std::uint16_t marker = 0x4224,
                     std::uint16_t paragraph = 0xD000) {
        // Byte i is i*31+7 modulo 256, so a block placed at the wrong offset changes the image the
        // loader receives.
        Bytes image(size);
        for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
        // A value is written only if both of its bytes fit, so a short file lacks the marker or
        // area pointer instead of being written past its end.
        auto put = [&](std::size_t at, std::uint16_t v) {
            if (at + 1 < size) {
                image[at] = static_cast<std::uint8_t>(v);
                image[at + 1] = static_cast<std::uint8_t>(v >> 8);
            }
        };
        put(0x5FFF6, paragraph);
        put(0x5FFFC, marker);
        // The temporary ofstream is flushed and closed at the end of the statement, before the
        // download opens the file.
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(size));
        return image;
    }

    int Download(const TargetList* t = nullptr, const RouteList* r = nullptr, const FilterList* f = nullptr,
                 RouterSettings settings = SampleSettings(true)) {
        // The callbacks collect the final router descriptor, each progress percentage and each
        // retry report. Pump lets the download's first datagrams go out before the result is
        // returned.
        const int result = protocol.Firmware().DownloadFirmware(
            kHw, settings, t, r, f, [this](const RouterDescriptor& d) { finals.push_back(d); },
            [this](int percent) { progress.push_back(percent); }, false,
            [this](const FirmwareRetry& r) { retries.push_back(r); });
        Pump();
        return result;
    }

    std::vector<Datagram> ToolSent(Command c) const {
        // Only the tool's own datagrams count; those of the loader and the other peers are left
        // out.
        std::vector<Datagram> out;
        for (const Datagram& d : net.SentBy(kTool))
            if (d.Command() == static_cast<std::uint16_t>(c)) out.push_back(d);
        return out;
    }
    std::vector<Datagram> Blocks() const { return ToolSent(Command::FirmwareBlock); }
    // Scans to one address: the broadcast ones, or the router asked directly.
    std::size_t ScansTo(Ipv4Value destination) const {
        // Also checks that every scan, wherever it went, carries the same four bytes.
        std::size_t n = 0;
        for (const Datagram& d : ToolSent(Command::Scan)) {
            EXPECT_EQ(d.bytes, (Bytes{0xF0, 0x31, 0x00, 0x00}));
            n += d.destination == destination;
        }
        return n;
    }

    void LoaderSays(Command c, const Bytes& payload) { ReplyFrom(loader, c, payload); }
    // Scan reply payload: two zero bytes, the hardware address, the answering address big-endian,
    // then four zero bytes. The tests give address 0 for a router in its loader and a real address
    // for one running firmware.
    Bytes ScanReplyOf(const Bytes& hw, Ipv4Value address) const { return Cat({Be16(0), hw, Be32(address), Be32(0)}); }

    // From the loader's start to the last acknowledged block.
    void RunTransfer() {
        // With loaderAcks on, this one delivery carries the whole block exchange, so the state is
        // already AwaitRestart when it returns.
        LoaderSays(Command::LoaderReady, Be32(kLoader));
        ASSERT_EQ(protocol.State(), ProtocolState::AwaitRestart);
    }

    TempDirectory temp;  // removed with everything in it
    const fs::path dir{temp.Path()};
    RawPeer loader;
    // Turned off by the tests that want blocks left unacknowledged.
    bool loaderAcks = true;
    std::vector<int> progress;
    std::vector<FirmwareRetry> retries;
    std::vector<RouterDescriptor> finals;
};

TEST_F(FirmwareDownload, RefusesImagesItCannotUseAndSendsNothing) {
    struct Case {
        const char* name;
        const char* file;
        std::size_t size;
        std::uint16_t marker;
        std::uint16_t paragraph;
        std::size_t routes;
        int expected;
    };
    // For "records end at the end", the area at 0xE000 begins at 0x60000 and leaves 98 bytes. The
    // 70-byte settings record plus one 28-byte route fits exactly; a second route needs 126 bytes
    // and is refused.
    const Case cases[] = {
        {"exactly the minimum size", "fw_dss1.153", 0x60000, 0x4224, 0xD000, 0, 1},
        {"one byte short", "fw_dss1.153", 0x5FFFF, 0x4224, 0xD000, 0, 0},
        {"wrong marker", "fw_dss1.153", 0x60000, 0x4225, 0xD000, 0, 0},
        {"area before the image", "fw_dss1.153", 0x60000, 0x4224, 0x7FFF, 0, 0},
        {"area at the very end", "fw_dss1.153", 0x60000, 0x4224, 0xE000, 0, 0},
        {"records end at the end", "fw_dss1.153", 0x60000 + 98, 0x4224, 0xE000, 1, 1},
        {"records run past the end", "fw_dss1.153", 0x60000 + 98, 0x4224, 0xE000, 2, 0},
        {"only the 1TR6 file exists", "fw_1tr6.153", 0x60000, 0x4224, 0xD000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty directory so an earlier case's image cannot be used; the
        // 1TR6 case depends on this.
        fs::remove_all(dir);
        fs::create_directory(dir);
        WriteImage(c.file, c.size, c.marker, c.paragraph);
        LogIn();
        // The log is cleared after LogIn, so net.Sent holds only what the download sent.
        net.ClearLog();
        TargetList targets = MakeTargetList();
        RouteList routes = MakeRouteList();
        for (std::size_t i = 0; i < c.routes; ++i) routes.Append(CloneRoute(RouteEntry{}));
        FilterList filters = MakeFilterList();

        // Download returns 1 when the download starts and 0 when it is refused.
        EXPECT_EQ(Download(&targets, &routes, &filters), c.expected);
        if (c.expected == 0) {
            // A refused image leaves the login in place, so the router is closed here before the
            // next case logs in again.
            EXPECT_TRUE(net.Sent().empty());
            EXPECT_EQ(protocol.State(), ProtocolState::LoggedIn);
            EXPECT_EQ(protocol.LoggedInRouter(), kRouterA);
            EXPECT_TRUE(engine.Attached());
            protocol.Login().CloseRouter();
        } else {
            EXPECT_EQ(ToolSent(Command::ResetToLoader).size(), 1u);
            EXPECT_EQ(protocol.State(), ProtocolState::AwaitLoader);
            // Walks the download to its end so the next case starts from Idle. The loader's reply
            // with address 0 gets a LoaderStart, LoaderReady runs the transfer, and the reply at
            // kLoader is the announcement.
            LoaderSays(Command::ScanReply, ScanReplyOf(kHwBytes, 0));  // back to a known state
            LoaderSays(Command::LoaderReady, Be32(kLoader));
            LoaderSays(Command::ScanReply, ScanReplyOf(kHwBytes, kLoader));
            EXPECT_EQ(protocol.State(), ProtocolState::Idle);
        }
        Pump();
    }
    // Lists mean a logged-in router to reset; without a login there is none.
    WriteImage("fw_dss1.153", 0x60000);
    net.ClearLog();
    TargetList targets = MakeTargetList();
    EXPECT_EQ(Download(&targets), 0);
    EXPECT_TRUE(net.Sent().empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(FirmwareDownload, WithoutListsSendsTheImageInBlocksAndEndsWithTheAnnouncement) {
    const Bytes file = WriteImage("fw_dss1.153", 0x60000);
    // Without lists no router is reset, and the download begins by sending LoaderStart to
    // kScanAddress.
    ASSERT_EQ(Download(), 1);

    const auto starts = ToolSent(Command::LoaderStart);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].destination, kScanAddress);
    EXPECT_EQ(starts[0].bytes, (Bytes{0x00, 0x01, 0x00, 0x00,              // unnumbered
                                      0x00, 0x20, 0xAF, 0x12, 0x34, 0x56,  // hardware
                                      0xC0, 0xA8, 0x01, 0xFE}));           // 192.168.1.254
    EXPECT_EQ(protocol.State(), ProtocolState::LoaderStartSent);

    Reply(Command::LoaderReady, Be32(kLoader));  // not from the loader: dropped
    EXPECT_TRUE(Blocks().empty());
    RunTransfer();

    // 786 full blocks and one of 216 bytes, at consecutive offsets, reliably.
    const auto blocks = Blocks();
    // 0x60000 is 393216 bytes: 786 blocks of 500 make 393000, leaving 216 for the last. Each
    // payload adds a 4-byte offset, hence 504 and 220.
    ASSERT_EQ(blocks.size(), 787u);
    Bytes received;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Bytes p = blocks[i].Payload();
        ASSERT_GE(p.size(), 4u);
        // The first four payload bytes hold the block's offset, which must be i*500 for
        // consecutive blocks.
        ASSERT_EQ(GetU32(p.data()), i * 500) << i;
        ASSERT_EQ(blocks[i].destination, kLoader);
        ASSERT_NE(blocks[i].Sequence(), 0);
        ASSERT_EQ(p.size(), i + 1 < blocks.size() ? 504u : 220u) << i;
        received.insert(received.end(), p.begin() + 4, p.end());
    }
    Bytes expected = file;  // the image with the settings record in its area
    // What is sent is the file with the settings record written at kArea, not the file as stored.
    std::copy(kSettingsRecord.begin(), kSettingsRecord.end(), expected.begin() + kArea);
    EXPECT_TRUE(received == expected);

    std::vector<int> percents;
    // Every percentage from 0 to 100 is reported once, in order.
    for (int p = 0; p <= 100; ++p) percents.push_back(p);
    EXPECT_EQ(progress, percents);

    const auto ends = ToolSent(Command::FirmwareEnd);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].destination, kLoader);
    EXPECT_EQ(ends[0].bytes, (Bytes{0x00, 0x03, 0x00, 0x00}));

    // No second download while this one waits for the router.
    net.ClearLog();
    // A second download is refused while the first waits in AwaitRestart, and it sends nothing.
    EXPECT_EQ(Download(), 0);
    EXPECT_TRUE(net.Sent().empty());
    EXPECT_EQ(protocol.State(), ProtocolState::AwaitRestart);

    // A scan reply from another host with another hardware address does not end the wait.
    ReplyFrom(other, Command::ScanReply, ScanReplyOf({1, 2, 3, 4, 5, 6}, kRouterB));
    EXPECT_TRUE(finals.empty());
    LoaderSays(Command::ScanReply, ScanReplyOf(kHwBytes, kLoader));
    // The announcement arrives twice but is counted once: finals holds one descriptor.
    LoaderSays(Command::ScanReply, ScanReplyOf(kHwBytes, kLoader));
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].kind, ScanKind::RouterAnswered);
    EXPECT_EQ(finals[0].address, kLoader);
    EXPECT_EQ(finals[0].hardwareAddress, kHw);
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);

    Tick(130);  // the loader-ready and restart time-outs find nothing to end
    EXPECT_TRUE(errors.empty());
}

TEST_F(FirmwareDownload, SizeMultipleOf500EndsWithAnOffsetOnlyBlock) {
    // 787 * 500 = 393500 bytes, so every data block is full and one more block carries only the
    // offset 393500 (0x6011C).
    WriteImage("fw_dss1.153", 787 * 500);
    ASSERT_EQ(Download(), 1);
    RunTransfer();
    const auto blocks = Blocks();
    ASSERT_EQ(blocks.size(), 788u);
    EXPECT_EQ(blocks.back().Payload(), (Bytes{0x00, 0x06, 0x01, 0x1C}));  // offset 393500 only
    EXPECT_EQ(blocks[786].Payload().size(), 504u);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 1);
    // adjacent_find with greater_equal finds any pair that does not strictly rise, so finding none
    // means the percentages strictly increase from 0 to 100.
    EXPECT_TRUE(std::adjacent_find(progress.begin(), progress.end(), std::greater_equal<int>()) == progress.end());
}

TEST_F(FirmwareDownload, LoggedInRouterIsResetAndTheLoaderFoundByScanning) {
    WriteImage("fw_dss1.153", 0x60000);
    LogIn();
    net.ClearLog();
    TargetList targets = MakeTargetList();
    RouteList routes = MakeRouteList();
    FilterList filters = MakeFilterList();
    // With lists and a login, the download first resets the logged-in router and drops the login.
    ASSERT_EQ(Download(&targets, &routes, &filters), 1);

    const auto resets = ToolSent(Command::ResetToLoader);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].destination, kRouterA);
    EXPECT_EQ(resets[0].bytes, (Bytes{0x00, 0x04, 0x00, 0x00}));
    EXPECT_EQ(protocol.State(), ProtocolState::AwaitLoader);
    EXPECT_EQ(protocol.LoggedInRouter(), 0u);
    EXPECT_FALSE(engine.Attached());

    // A broadcast scan every 3 s (a count of 3: on every fourth tick); the
    // router itself is asked on every tick (this loop has nothing finer).
    const std::size_t broadcastsAfter[] = {0, 0, 0, 1, 1, 1, 1, 2};
    // After tick t+1 the router has been asked t+1 times, and broadcasts have gone out on ticks 4
    // and 8.
    for (std::size_t t = 0; t < 8; ++t) {
        Tick();
        SCOPED_TRACE(t + 1);
        EXPECT_EQ(ScansTo(kScanAddress), broadcastsAfter[t]);
        EXPECT_EQ(ScansTo(kRouterA), t + 1);
        EXPECT_EQ(ToolSent(Command::Scan).size(), broadcastsAfter[t] + t + 1);
    }

    // Still the old firmware, or another router's loader: keep waiting.
    Reply(Command::ScanReply, ScanReplyOf(kHwBytes, kRouterA));
    ReplyFrom(other, Command::ScanReply, ScanReplyOf({0x00, 0x20, 0xAF, 0x12, 0x34, 0x57}, 0));
    // Neither the router at its old address nor a loader with another hardware address moves the
    // download on.
    EXPECT_EQ(protocol.State(), ProtocolState::AwaitLoader);
    EXPECT_TRUE(ToolSent(Command::LoaderStart).empty());

    // The loader's reply with the right hardware address and address 0 starts the transfer;
    // LoaderStart carries the hardware address and the new address.
    LoaderSays(Command::ScanReply, ScanReplyOf(kHwBytes, 0));
    const auto starts = ToolSent(Command::LoaderStart);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].Payload(), Cat({kHwBytes, Bytes{0xC0, 0xA8, 0x01, 0xFE}}));
    EXPECT_EQ(protocol.State(), ProtocolState::LoaderStartSent);

    RunTransfer();
    EXPECT_EQ(Blocks().size(), 787u);
    LoaderSays(Command::ScanReply, ScanReplyOf(kHwBytes, kLoader));
    EXPECT_EQ(finals.size(), 1u);

    const std::size_t scans = ToolSent(Command::Scan).size();
    Tick(130);  // scanning stopped, the reset time-out was cancelled
    EXPECT_EQ(ToolSent(Command::Scan).size(), scans);
    EXPECT_TRUE(errors.empty());
}

// Where the loop has a finer timer, the restarting router is asked a few
// times a second: the wait for its loader ends with the loader's first
// answer, before any broadcast, and a lost announcement of the new firmware
// costs a fraction of a second instead of the FirmwareEnd repeats.
TEST_F(FirmwareDownload, TheRestartingRouterIsAskedDirectlyBetweenTheBroadcasts) {
    // fineTimers lets the loop run timers shorter than a tick, which the 250 ms direct questions
    // need.
    loop.fineTimers = true;
    WriteImage("fw_dss1.153", 0x60000);
    LogIn();
    net.ClearLog();
    TargetList targets = MakeTargetList();
    ASSERT_EQ(Download(&targets), 1);

    // Into its loader: a direct question every 250 ms, the loader up after 2 s.
    for (std::size_t quarter = 1; quarter <= 8; ++quarter) {
        loop.Advance(std::chrono::milliseconds(250));
        ASSERT_EQ(ScansTo(kRouterA), quarter);
    }
    EXPECT_EQ(ScansTo(kScanAddress), 0u);
    Reply(Command::ScanReply, ScanReplyOf(kHwBytes, 0));  // the loader, still at the router's address
    EXPECT_EQ(ToolSent(Command::LoaderStart).size(), 1u);
    loop.Advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(ScansTo(kRouterA), 8u);  // the wait is over: no more questions

    // The new firmware's announcement is lost: the next question finds it.
    RunTransfer();
    // The restart questions go to kLoader, the address the router comes back with.
    loop.Advance(std::chrono::milliseconds(250));
    EXPECT_EQ(ScansTo(kLoader), 1u);
    LoaderSays(Command::ScanReply, ScanReplyOf(kHwBytes, kLoader));
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(ToolSent(Command::FirmwareEnd).size(), 1u);
    loop.Advance(std::chrono::milliseconds(1000));
    // No more questions to kLoader and no broadcasts follow the announcement.
    Tick(10);
    EXPECT_EQ(ScansTo(kLoader), 1u);
    EXPECT_EQ(ScansTo(kScanAddress), 0u);
    EXPECT_TRUE(errors.empty());
}

// The status window may be closed while the router restarts: nobody is
// logged in then, so nothing may go out (it would go to 0.0.0.0 and time out).
TEST_F(FirmwareDownload, StatusRequestsDuringTheResetSendNothing) {
    WriteImage("fw_dss1.153", 0x60000);
    LogIn();
    protocol.Monitor().StartStatus([](const LineStatus&) {});
    Pump();
    TargetList targets = MakeTargetList();
    ASSERT_EQ(Download(&targets), 1);
    // Count of the tool's datagrams while the router is resetting; restarting the status window
    // must not add to it.
    const std::size_t sent = net.SentBy(kTool).size();
    protocol.Monitor().StopStatus();
    protocol.Monitor().StartStatus([](const LineStatus&) {});
    Pump();
    EXPECT_EQ(net.SentBy(kTool).size(), sent);
    LoaderSays(Command::ScanReply, ScanReplyOf(Bytes(kHw.begin(), kHw.end()), 0));
    // The download goes on normally after the status calls.
    EXPECT_EQ(protocol.State(), ProtocolState::LoaderStartSent);
    EXPECT_TRUE(errors.empty());
}

TEST_F(FirmwareDownload, NoLoaderWithin120sIsAResetFailure) {
    WriteImage("fw_dss1.153", 0x60000);
    LogIn();
    TargetList targets = MakeTargetList();
    ASSERT_EQ(Download(&targets), 1);
    // Broadcasts go out on every fourth tick, so 120 ticks send 30 and the reset time-out has not
    // fired yet; it fires on tick 121 with code 14.
    Tick(120);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(protocol.State(), ProtocolState::AwaitLoader);
    EXPECT_EQ(ScansTo(kScanAddress), 30u);
    Tick();
    EXPECT_EQ(errors, (std::vector<int>{14}));
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    const std::size_t scans = ToolSent(Command::Scan).size();
    // Once the download has ended it sends no more scans.
    Tick(8);
    EXPECT_EQ(ToolSent(Command::Scan).size(), scans);
    // The router never took the reset and still counts us as logged in.
    const auto closes = ToolSent(Command::Close);
    ASSERT_EQ(closes.size(), std::size_t{Dispatcher::kCloseCopies});
    EXPECT_EQ(closes[0].destination, kRouterA);
}

// Once the router is in its loader, nothing lost ends the download while
// the loader answers: each case loses one thing and the download still ends
// with the restarted router's announcement.
TEST_F(FirmwareDownload, WhatIsLostInTheLoaderIsSentAgain) {
    // Each case runs the same download with one loss scripted. The expected counts give how often
    // ResetToLoader, LoaderStart, the block at offset 0 and FirmwareEnd went out.
    struct Case {
        const char* name;
        bool withLogin;
        std::function<void(FirmwareDownload&)> script;  // from the download's start to the announcement
        std::size_t resets, loaderStarts, firstBlocks, ends;
        int retries;  // transfers started again
    };
    const Case cases[] = {
        {"ResetToLoader lost: the router still answers normally and is told again", true,
         [](FirmwareDownload& t) {
             // After four ticks the router still answers at its own address, so ResetToLoader is
             // sent again.
             t.Tick(4);
             t.Reply(Command::ScanReply, t.ScanReplyOf(kHwBytes, kRouterA));
             t.LoaderSays(Command::ScanReply, t.ScanReplyOf(kHwBytes, 0));
             t.RunTransfer();
             t.LoaderSays(Command::ScanReply, t.ScanReplyOf(kHwBytes, kLoader));
         },
         2, 1, 1, 1, 0},
        {"LoaderStart lost: sent again after 5 s", false,
         [](FirmwareDownload& t) {
             // A LoaderStart left unanswered for 5 s goes out again by tick 6.
             t.Tick(6);
             t.RunTransfer();
             t.LoaderSays(Command::ScanReply, t.ScanReplyOf(kHwBytes, kLoader));
         },
         0, 2, 1, 1, 0},
        {"LoaderStart lost three times: the loader is scanned for and found", false,
         [](FirmwareDownload& t) {
             // Three LoaderStarts go unanswered over 18 ticks. The retry falls back to a broadcast
             // scan, the loader answers it, and a fourth LoaderStart follows.
             t.Tick(19);
             EXPECT_EQ(t.ScansTo(kScanAddress), 1u);
             t.LoaderSays(Command::ScanReply, t.ScanReplyOf(kHwBytes, 0));
             t.RunTransfer();
             t.LoaderSays(Command::ScanReply, t.ScanReplyOf(kHwBytes, kLoader));
         },
         0, 4, 1, 1, 1},
        {"a block lost three times: sent again, the transfer goes on", false,
         [](FirmwareDownload& t) {
             t.loaderAcks = false;
             t.LoaderSays(Command::LoaderReady, Be32(kLoader));
             t.Tick(12);  // three transmissions, no acknowledgement
             t.loaderAcks = true;
             t.Tick();
             ASSERT_EQ(t.protocol.State(), ProtocolState::AwaitRestart);
             t.LoaderSays(Command::ScanReply, t.ScanReplyOf(kHwBytes, kLoader));
         },
         0, 1, 4, 1, 0},  // three transmissions, then the block's second send
        {"a block lost for good: the loader is found again, the transfer starts anew", false,
         [](FirmwareDownload& t) {
             t.loaderAcks = false;
             t.LoaderSays(Command::LoaderReady, Be32(kLoader));
             // 65 ticks: five sends of three transmissions each go unacknowledged, the transfer is
             // dropped and the download goes back to waiting for the loader.
             t.Tick(5 * 13);
             ASSERT_EQ(t.protocol.State(), ProtocolState::AwaitLoader);
             t.loaderAcks = true;
             t.LoaderSays(Command::ScanReply, t.ScanReplyOf(kHwBytes, 0));
             t.RunTransfer();
             t.LoaderSays(Command::ScanReply, t.ScanReplyOf(kHwBytes, kLoader));
         },
         0, 2, 16, 1, 1},  // five sends of three transmissions, then the new transfer's
        {"FirmwareEnd lost: sent again", false,
         [](FirmwareDownload& t) {
             t.RunTransfer();
             // Without the announcement, FirmwareEnd goes again within four ticks.
             t.Tick(4);
             t.LoaderSays(Command::ScanReply, t.ScanReplyOf(kHwBytes, kLoader));
         },
         0, 1, 1, 2, 0},
        {"the announcement lost: a scan finds the router restarted", false,
         [](FirmwareDownload& t) {
             t.RunTransfer();
             // Over 14 ticks with no announcement, FirmwareEnd goes three times; then a retry is
             // counted and the download waits for the loader again, and the reply at kLoader still
             // ends it.
             t.Tick(14);
             EXPECT_EQ(t.protocol.State(), ProtocolState::AwaitLoader);
             t.LoaderSays(Command::ScanReply, t.ScanReplyOf(kHwBytes, kLoader));
         },
         0, 1, 1, 3, 1},
        {"a send refused once by the socket layer: the block goes again", false,
         [](FirmwareDownload& t) {
             // The socket refuses the first block's send; the next tick sends it again and the
             // transfer completes.
             t.socket.failSend = true;
             t.LoaderSays(Command::LoaderReady, Be32(kLoader));
             t.socket.failSend = false;
             t.Tick();
             ASSERT_EQ(t.protocol.State(), ProtocolState::AwaitRestart);
             t.LoaderSays(Command::ScanReply, t.ScanReplyOf(kHwBytes, kLoader));
         },
         0, 1, 1, 1, 0},
    };
    WriteImage("fw_dss1.153", 0x60000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.withLogin) LogIn();
        net.ClearLog();
        errors.clear();
        finals.clear();
        retries.clear();
        TargetList targets = MakeTargetList();
        ASSERT_EQ(c.withLogin ? Download(&targets) : Download(), 1);
        // The script gets the fixture so it can reach the harness members made public above.
        c.script(*this);
        EXPECT_EQ(finals.size(), 1u);
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(protocol.State(), ProtocolState::Idle);
        EXPECT_EQ(ToolSent(Command::ResetToLoader).size(), c.resets);
        EXPECT_EQ(ToolSent(Command::LoaderStart).size(), c.loaderStarts);
        std::size_t firstBlocks = 0;
        // Blocks at offset 0 show how often a transfer started or its first block was sent again.
        for (const Datagram& b : Blocks()) firstBlocks += GetU32(b.Payload().data()) == 0;
        EXPECT_EQ(firstBlocks, c.firstBlocks);
        EXPECT_EQ(ToolSent(Command::FirmwareEnd).size(), c.ends);
        EXPECT_EQ(static_cast<int>(retries.size()), c.retries);
        // Every retry report gives the same bound of 8 attempts, the count AttemptsAreBounded
        // reaches.
        for (const FirmwareRetry& r : retries) EXPECT_EQ(r.attempts, 8);
        // No timer stays armed once the download has ended, whichever path it took.
        EXPECT_EQ(endpoint.Timers().ArmedCount(), 0);
        // An ASSERT inside a script returns only from the lambda, so loaderAcks is reset here for
        // the next case.
        loaderAcks = true;
    }
}

// A loader that stops answering ends the download with its own code (not 13,
// 14 or 8888, which say the router kept its configuration) and without Close.
TEST_F(FirmwareDownload, ALoaderSilentForGoodEndsWithTheLoaderCode) {
    WriteImage("fw_dss1.153", 0x60000);
    ASSERT_EQ(Download(), 1);
    // Over 200 ticks LoaderStart goes three times, broadcast scans find no loader, and the
    // download ends with kLoaderWaiting.
    Tick(200);
    EXPECT_EQ(errors, (std::vector<int>{kLoaderWaiting}));
    EXPECT_EQ(protocol.State(), ProtocolState::Idle);
    EXPECT_EQ(ToolSent(Command::LoaderStart).size(), 3u);
    EXPECT_EQ(ScansTo(kScanAddress), 15u);
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_EQ(retries[0].attempt, 2);
    EXPECT_EQ(retries[0].reason, FirmwareRetryReason::NoLoaderReady);
    EXPECT_EQ(retries[0].seconds, 18);  // three LoaderStarts, each awaited on the sixth tick
    // No login was made, so no Close goes out.
    EXPECT_TRUE(ToolSent(Command::Close).empty());
    EXPECT_EQ(endpoint.Timers().ArmedCount(), 0);
}

// Every transfer lost: after the last attempt the download gives up even
// though the loader still answers its scans.
TEST_F(FirmwareDownload, AttemptsAreBounded) {
    WriteImage("fw_dss1.153", 0x60000);
    ASSERT_EQ(Download(), 1);
    // Each round lets 16 ticks pass, then has the loader answer a scan with address 0, which
    // starts another attempt. The loop ends at the first error, or after 40 rounds.
    for (int i = 0; i < 40 && errors.empty(); ++i) {
        Tick(16);
        LoaderSays(Command::ScanReply, ScanReplyOf(kHwBytes, 0));
    }
    EXPECT_EQ(errors, (std::vector<int>{kLoaderWaiting}));
    // Three LoaderStarts per attempt across 8 attempts, and one retry report per attempt.
    EXPECT_EQ(ToolSent(Command::LoaderStart).size(), 3u * 8u);
    EXPECT_EQ(retries.size(), 8u);
}

TEST_F(FirmwareDownload, FinishedStagesFreeTheirTimerSlots) {
    // Downloads in quick succession must not fill the timer table with the
    // time-outs of stages that have long ended.
    WriteImage("fw_dss1.153", 0x60000);
    for (int i = 0; i < 12; ++i) {
        // Each round is a complete download that ends with the announcement.
        ASSERT_EQ(Download(), 1) << i;
        RunTransfer();
        LoaderSays(Command::ScanReply, ScanReplyOf(kHwBytes, kLoader));
        ASSERT_EQ(finals.size(), static_cast<std::size_t>(i + 1));
        EXPECT_EQ(endpoint.Timers().ArmedCount(), 0) << i;
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(FirmwareDownload, LateTimeOutOfAnEarlierDownloadDoesNotEndTheNextOne) {
    WriteImage("fw_dss1.153", 0x60000);
    ASSERT_EQ(Download(), 1);
    RunTransfer();
    LoaderSays(Command::ScanReply, ScanReplyOf(kHwBytes, kLoader));
    ASSERT_EQ(finals.size(), 1u);

    // Thirty ticks pass before the second download, so a time-out the first left armed would fire
    // 50 ticks into the second.
    Tick(30);
    ASSERT_EQ(Download(), 1);
    loaderAcks = false;
    LoaderSays(Command::LoaderReady, Be32(kLoader));  // still sending when the first 80 s run out
    // 50 ticks is short of the 65 that end a transfer whose blocks are never acknowledged, so only
    // a time-out left from the first download could end this one here.
    Tick(50);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(protocol.State(), ProtocolState::Downloading);
}

}  // namespace
}  // namespace kaldex::test
