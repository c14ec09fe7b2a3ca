/*
 * Plays the router side of the protocol on a RawPeer. Each datagram the peer receives goes to
 * OnDatagram, which acknowledges numbered requests and then builds the answer from the public
 * fields a test set beforehand, passing it to Answer. Answer numbers each reply and either sends
 * it or parks it in held_ until ReleaseHeld. The scan and loader state (reportedAddress, holder,
 * inLoader, image) and the three tables change as requests arrive, so a test can check the
 * router's state after each step. The free functions lay out status, overview and target payloads
 * and the log-in scrambling byte by byte.
 */
#include "support/fake_router.h"

#include <algorithm>

namespace kaldex::test {

FakeRouter::FakeRouter(MemoryNetwork& network, ManualLoop& loop, Ipv4Value address)
    : reportedAddress(address), peer_(network, loop, address) {
    peer_.onReceive = [this](const Datagram& d) { OnDatagram(d); };
}

// Returns only datagrams whose command matches, in inbox order, numbered and unnumbered alike.
std::vector<Datagram> FakeRouter::Received(Command command) const {
    std::vector<Datagram> out;
    for (const Datagram& d : peer_.inbox)
        if (d.Command() == static_cast<std::uint16_t>(command)) out.push_back(d);
    return out;
}

std::uint16_t FakeRouter::Answer(Ipv4Value to, Command command, const Bytes& payload, std::uint16_t sequence) {
    // Numbered answers count up, as a router's do: the same number again is a repeat.
    if (sequence != 0) sequence = ++lastNumber_;
    Bytes frame = Frame(static_cast<std::uint16_t>(command), sequence, payload);
    // A held answer is built now and has already taken its number, so releasing it later changes
    // only when it leaves, not its number.
    if (holdReplies)
        held_.push_back(Datagram{peer_.Address(), to, std::move(frame)});
    else
        peer_.Send(to, frame);
    return sequence;
}

void FakeRouter::Accept(Ipv4Value to) {
    // The three counts tell the workstation how many entries each table holds, cut to 16 bits.
    Answer(to, Command::OpenAccepted,
           Cat({Be16(0), Be16(static_cast<std::uint16_t>(targets.size())),
                Be16(static_cast<std::uint16_t>(routes.size())), Be16(static_cast<std::uint16_t>(filters.size())),
                Be32(0xFFFFFF00u), Text("0301234567", 20), Bytes{1}, Bytes{0}, Text("2.10", 10)}));
}

void FakeRouter::OnDatagram(const Datagram& d) {
    const std::uint16_t command = d.Command();
    // Frames whose command has a high byte of 0xFF, such as the acknowledgement sent below, get
    // neither an acknowledgement nor an answer.
    if ((command & 0xFF00) == 0xFF00) return;
    if (d.Sequence() != 0) {
        // With acknowledges off, a numbered request is dropped entirely, with no acknowledgement
        // and no answer. Unnumbered requests are still answered.
        if (!acknowledges) return;
        // The acknowledgement echoes the request's number big-endian. It goes out before any
        // answer, so the workstation sees it first unless only acknowledgements are held.
        Datagram ack{peer_.Address(), d.source, Frame(0xFF00, 0, Be16(d.Sequence()))};
        if (holdAcknowledgements)
            held_.push_back(std::move(ack));
        else
            peer_.Send(ack.destination, ack.bytes);
    }
    const Bytes p = d.Payload();
    switch (static_cast<Command>(command)) {
    case Command::Scan:
        if (answersScans)
            Answer(d.source, Command::ScanReply,
                   Cat({Be16(0), Bytes(hardware.begin(), hardware.end()), Be32(inLoader ? 0 : reportedAddress),
                        Be32(inLoader ? 0 : holder)}));
        break;
    case Command::ResetToLoader:
        ++resets;
        inLoader = true;
        break;
    case Command::LoaderStart:
        // The payload must be at least 10 bytes and begin with this router's hardware address;
        // otherwise there is no reply at all.
        if (!inLoader || !loaderAnswers || p.size() < 10 || !std::equal(hardware.begin(), hardware.end(), p.begin()))
            break;
        // Each accepted LoaderStart begins a new image.
        image.clear();
        Answer(d.source, Command::LoaderReady, Be32(Peer().Address()), 1);  // where the blocks go
        break;
    case Command::FirmwareBlock: {
        if (!inLoader || p.size() < 4) break;
        // The first four payload bytes are a big-endian offset and the rest is the block. For
        // offset 100 and 6 data bytes, the image grows to 106 with any gap zero-filled, so blocks
        // may arrive in any order or overlap.
        const std::size_t offset =
            (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
        if (image.size() < offset + p.size() - 4) image.resize(offset + p.size() - 4);
        std::copy(p.begin() + 4, p.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
        break;
    }
    case Command::FirmwareEnd:
        if (!inLoader) break;
        inLoader = false;
        // After the restart the router reports the peer's own address and no holder, and announces
        // this with an unnumbered ScanReply nobody asked for.
        reportedAddress = Peer().Address();
        holder = 0;
        Answer(d.source, Command::ScanReply,
               Cat({Be16(0), Bytes(hardware.begin(), hardware.end()), Be32(reportedAddress), Be32(0)}));
        break;
    case Command::SetPassword:
        Answer(d.source, Command::SetPasswordResult, Cat({Be16(0), Be16(passwordResult)}));
        break;
    case Command::WriteSettings:
        Answer(d.source, Command::WriteSettingsResult, Cat({Be16(0), Be16(settingsResult)}));
        break;
    case Command::OpenRequest:
        ++opens;
        // A refusal reason wins over a password. The challenge is numbered, and its number is kept
        // so that PasswordAnswer can check it.
        if (refusal != 0)
            Answer(d.source, Command::OpenRefused, Cat({Be16(0), Be16(refusal), Be32(refusalHolder)}));
        else if (password)
            challengeNumber_ =
                Answer(d.source, Command::Challenge, malformedChallenge ? Bytes{0x47} : Be16(challenge), 1);
        else
            Accept(d.source);
        break;
    case Command::PasswordAnswer: {
        // Only the 2-byte number of the latest challenge followed by the 10 scrambled bytes is
        // accepted. Anything else, including an answer to an older challenge, is refused.
        const std::vector<std::uint8_t> expected = ScrambledPassword(*password, challenge);
        // The answer names the challenge it answers by its number.
        if (p.size() == 12 && Bytes(p.begin() + 2, p.end()) == expected &&
            Be16(challengeNumber_) == Bytes(p.begin(), p.begin() + 2))
            Accept(d.source);
        else
            Answer(d.source, Command::OpenRefused, Cat({Be16(0), Be16(3)}));
        break;
    }
    case Command::ReadEntry: {
        if (!answersReads || p.size() < 3) break;
        // The first byte picks the table: 0xFF for targets, 0xF0 for routes, anything else for
        // filters. The next two bytes are a big-endian index.
        const std::vector<Bytes>& table = p[0] == 0xFF ? targets : p[0] == 0xF0 ? routes : filters;
        const std::size_t index = (std::size_t{p[1]} << 8) | p[2];
        Bytes reply = Cat({Be16(0), Bytes{p[0], p[1], p[2]}});
        // Past the table's end, the reply carries only the echoed selector and index, the same as
        // for an empty slot.
        if (index < table.size()) reply = Cat({reply, table[index]});
        Answer(d.source, Command::EntryData, reply);
        break;
    }
    case Command::WriteEntry: {
        if (p.size() < 3) break;
        // The write is counted even when writeResult refuses it. Only a zero result stores the
        // entry, growing the table with empty slots as needed.
        ++writes;
        std::vector<Bytes>& table = p[0] == 0xFF ? targets : p[0] == 0xF0 ? routes : filters;
        const std::size_t index = (std::size_t{p[1]} << 8) | p[2];
        if (writeResult == 0) {
            if (index >= table.size()) table.resize(index + 1);
            table[index] = Bytes(p.begin() + 3, p.end());  // only the prefix: the slot is emptied
        }
        Answer(d.source, Command::WriteEntryResult, Cat({Be16(0), Bytes{p[0], p[1], p[2]}, Be16(writeResult)}));
        break;
    }
    case Command::Close: ++closes; break;
    case Command::ReadAccounting: {
        if (p.size() < 3) break;
        const std::size_t index = (std::size_t{p[1]} << 8) | p[2];
        std::array<std::uint32_t, 7> counters{};
        // An unknown position answers with seven zero counters. Mode 0xFF clears the position only
        // after its counters have been copied into the reply.
        if (index < accounting.size()) counters = accounting[index];
        Bytes reply = Cat({Be16(0), Be16(static_cast<std::uint16_t>(index))});
        for (const std::uint32_t c : counters) reply = Cat({reply, Be32(c)});
        if (p[0] == 0xFF && index < accounting.size()) accounting[index] = {};
        Answer(d.source, Command::AccountingData, reply);
        break;
    }
    case Command::OverviewScan:
        // Without an overview payload, the router stays silent.
        if (overview) Answer(d.source, Command::OverviewReply, *overview);
        break;
    default: break;
    }
}

void FakeRouter::ReleaseHeld() {
    // Held datagrams are moved out first, so anything held while these are sent waits for the next
    // release. clear() makes the moved-from vector definitely empty.
    std::vector<Datagram> held = std::move(held_);
    held_.clear();
    for (const Datagram& d : held) peer_.Send(d.destination, d.bytes);
}

void FakeRouter::SendStatus(Ipv4Value to, const Bytes& payload) {
    // Sent directly with sequence 0, so it is neither numbered nor held.
    peer_.Send(to, Frame(static_cast<std::uint16_t>(Command::StatusReport), 0, payload));
}

namespace {
Bytes ChannelBlock(const ChannelReport& c) {
    // Each block is 1+2+4+20+4+4+4+4 = 43 bytes, so StatusPayload returns 86 bytes.
    return Cat({Bytes{c.state}, Be16(c.detail), Be32(c.partner), Text(c.phone, 20), Be32(c.duration),
                Be32(c.chargeUnits), Be32(c.packetsOut), Be32(c.packetsIn)});
}
// Each overview channel is 1+4+20 = 25 bytes, so OverviewPayload gives 2+25+25 = 52 bytes in short
// form and 64 with the 12 trailing bytes.
Bytes OverviewChannel(const ChannelReport& c) { return Cat({Bytes{c.state}, Be32(c.partner), Text(c.phone, 20)}); }
}  // namespace

Bytes StatusPayload(const ChannelReport& first, const ChannelReport& second) {
    return Cat({ChannelBlock(first), ChannelBlock(second)});
}

Bytes OverviewPayload(const ChannelReport& first, const ChannelReport& second, std::uint8_t dChannel,
                      std::uint8_t lineType, const std::string& firmware, bool shortForm) {
    Bytes payload = Cat({Be16(0), OverviewChannel(first), OverviewChannel(second)});
    if (!shortForm) payload = Cat({payload, Bytes{dChannel, lineType}, Text(firmware, 10)});
    return payload;
}

Bytes TargetEntry(Ipv4Value host, const std::string& phone, std::uint16_t blocksize, std::uint8_t modulo,
                  std::uint8_t windowsize) {
    // The fields add up to 4+20+1+2+4+1+13+2+3+40+40 = 130 bytes.
    return Cat({Be32(host), Text(phone, 20), Bytes{1},                       // layer 2: x75
                Be16(blocksize), Bytes{3, 1, modulo, windowsize}, Bytes{4},  // layer 3: null
                Bytes(13, 0), Be16(20), Bytes{0, 1, 0}, Text("", 40), Text("", 40)});
}

std::vector<std::uint8_t> ScrambledPassword(const std::string& password, std::uint16_t key) {
    std::vector<std::uint8_t> out(10, 0);
    // For the default challenge 0x4711 (18193), 18193 % 257 is 203. The first step gives
    // ((203+13)*167 >> 6) & 0xFF = 51, the mask for the first character.
    unsigned k = (key % 257u) & 0xFFu;
    for (std::size_t i = 0; i < out.size(); ++i) {
        k = (((k + 13u) * 167u) >> 6) & 0xFFu;
        // Only the first ten characters count. Shorter passwords are padded with zero bytes, which
        // are XORed with the mask as well.
        const std::uint8_t c = i < password.size() ? static_cast<std::uint8_t>(password[i]) : 0;
        out[i] = static_cast<std::uint8_t>(c ^ k);
    }
    return out;
}

}  // namespace kaldex::test
