#pragma once
// Routers on the memory network, scripted from the router's side with
// payloads written out byte by byte: they answer scans, log-ins and table
// reads the way a router does.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "support/memory_network.h"
#include "support/protocol_harness.h"

namespace kaldex::test {

inline constexpr Ipv4Value kWorkstation = 0x0A000001u;  // 10.0.0.1
inline constexpr Ipv4Value kLanMask = 0xFFFFFF00u;
inline constexpr Ipv4Value kLanBroadcast = 0x0A0000FFu;
inline constexpr Ipv4Value kOtherWorkstation = 0x0A00004Du;  // 10.0.0.77

// A router on the memory network, scripted from the router's side with
// payloads written out byte by byte.
class FakeRouter {
public:
    FakeRouter(MemoryNetwork& network, ManualLoop& loop, Ipv4Value address);

    // What the router reports in its scan answer.
    Ipv4Value reportedAddress;
    HardwareAddress hardware{};
    Ipv4Value holder = 0;
    bool answersScans = true;

    // Log-in: a password makes it send a challenge; a reason makes it refuse.
    std::optional<std::string> password;
    std::uint16_t refusal = 0;
    Ipv4Value refusalHolder = 0;
    std::uint16_t challenge = 0x4711;
    bool malformedChallenge = false;  // one byte instead of two
    bool acknowledges = true;
    bool answersReads = true;

    // Table contents, as entries in wire layout; an empty entry is an empty slot.
    std::vector<Bytes> targets;
    std::vector<Bytes> routes;
    std::vector<Bytes> filters;

    // Monitoring. Counters per target position (charge units, calls out/in,
    // packets out/in, bytes out/in); a ReadAccounting with mode 0xFF resets
    // the position's counters after answering.
    std::vector<std::array<std::uint32_t, 7>> accounting;
    // The payload of the answer to an overview query; none: silent.
    std::optional<Bytes> overview;
    // Acknowledgements and answers wait in the router until ReleaseHeld(),
    // which sends them in the order they were due.
    bool holdAcknowledgements = false;
    bool holdReplies = false;
    void ReleaseHeld();
    // An unnumbered StatusReport to the workstation.
    void SendStatus(Ipv4Value to, const Bytes& payload);

    RawPeer& Peer() { return peer_; }
    int closes = 0;
    int opens = 0;
    // WriteEntry requests are stored and answered with this result code.
    std::uint16_t writeResult = 0;
    int writes = 0;
    // SetPassword and WriteSettings are answered with these result codes.
    std::uint16_t passwordResult = 0;
    std::uint16_t settingsResult = 0;

    // Its loader: ResetToLoader enters it at once (scans are then answered
    // with address 0), LoaderStart for this hardware address is answered by
    // LoaderReady, the blocks are kept in `image`, and FirmwareEnd restarts
    // the router, which announces itself with its new address unasked. The
    // router does not move: LoaderStart must carry its own address.
    bool inLoader = false;
    bool loaderAnswers = true;
    Bytes image;
    int resets = 0;
    std::vector<Datagram> Received(Command command) const;

private:
    void OnDatagram(const Datagram& d);
    void Accept(Ipv4Value to);
    // Any nonzero sequence numbers the answer with the router's next number,
    // which is returned.
    std::uint16_t Answer(Ipv4Value to, Command command, const Bytes& payload, std::uint16_t sequence = 0);

    RawPeer peer_;
    std::vector<Datagram> held_;
    std::uint16_t lastNumber_ = 0x0101;
    std::uint16_t challengeNumber_ = 0;
};

// A StatusReport payload of two channel blocks, as the router lays them out.
struct ChannelReport {
    std::uint8_t state = 0;
    std::uint16_t detail = 0;
    Ipv4Value partner = 0;
    std::string phone;
    std::uint32_t duration = 0;
    std::uint32_t chargeUnits = 0;
    std::uint32_t packetsOut = 0;
    std::uint32_t packetsIn = 0;
};
Bytes StatusPayload(const ChannelReport& first, const ChannelReport& second);

// An OverviewReply payload; with firmware details (64 bytes) unless `shortForm`.
Bytes OverviewPayload(const ChannelReport& first, const ChannelReport& second, std::uint8_t dChannel,
                      std::uint8_t lineType, const std::string& firmware, bool shortForm = false);

// A connection target entry (130 bytes) with a layer-2 block.
Bytes TargetEntry(Ipv4Value host, const std::string& phone, std::uint16_t blocksize, std::uint8_t modulo,
                  std::uint8_t windowsize);

// The ten key bytes of the log-in scrambling, written out here once more.
std::vector<std::uint8_t> ScrambledPassword(const std::string& password, std::uint16_t key);

}  // namespace kaldex::test
