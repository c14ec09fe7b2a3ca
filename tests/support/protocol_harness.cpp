#include "support/protocol_harness.h"

namespace kaldex::test {

namespace {
void AutoAck(RawPeer& peer, const bool& enabled) {
    peer.onReceive = [&peer, &enabled](const Datagram& d) {
        // Commands with high byte 0xFF are acknowledgements and sequence 0 is unnumbered; neither
        // is acknowledged. The reply carries the sequence big-endian.
        if (enabled && d.Sequence() != 0 && (d.Command() & 0xFF00) != 0xFF00)
            peer.Send(d.source, Frame(0xFF00, 0, Be16(d.Sequence())));
    };
}
}  // namespace

ProtocolHarness::ProtocolHarness()
    : net(kScanAddress),
      socket(net.AddHost(kTool)),
      endpoint(socket, loop, kTool),
      engine(endpoint),
      protocol(engine),
      router(net, loop, kRouterA),
      other(net, loop, kRouterB) {}

void ProtocolHarness::SetUp() {
    ASSERT_EQ(protocol.StartProtocol([this](int code) { errors.push_back(code); }, kScanAddress), 0);
    AutoAck(router, routerAcks);
    AutoAck(other, otherAcks);
}

std::vector<Datagram> ProtocolHarness::Requests() const {
    std::vector<Datagram> out;
    for (const Datagram& d : router.inbox)
        if ((d.Command() & 0xFF00) != 0xFF00) out.push_back(d);
    return out;
}

std::vector<Datagram> ProtocolHarness::RequestsOf(Command command) const {
    std::vector<Datagram> out;
    for (const Datagram& d : Requests())
        if (d.Command() == static_cast<std::uint16_t>(command)) out.push_back(d);
    return out;
}

// Searches from the newest; with no request it records a failure and returns a static empty
// datagram so the test can go on.
const Datagram& ProtocolHarness::LastRequest() const {
    static Datagram none;
    for (auto it = router.inbox.rbegin(); it != router.inbox.rend(); ++it)
        if ((it->Command() & 0xFF00) != 0xFF00) return *it;
    ADD_FAILURE() << "router received no request";
    return none;
}

void ProtocolHarness::Reply(Command command, const Bytes& payload, std::uint16_t sequence) {
    ReplyFrom(router, command, payload, sequence);
}

// Pumps so the tool has handled the reply when this returns.
void ProtocolHarness::ReplyFrom(RawPeer& peer, Command command, const Bytes& payload, std::uint16_t sequence) {
    peer.Send(kTool, Frame(static_cast<std::uint16_t>(command), sequence, payload));
    loop.Pump();
}

void ProtocolHarness::LogIn(std::uint16_t targets, std::uint16_t routes, std::uint16_t filters) {
    ASSERT_GT(protocol.Login().OpenRouter([this](const LoginResult& r) { logins.push_back(r); }, kRouterA), 0);
    Pump();
    // Eight bytes: a zero field, then the three counts, each big-endian.
    Reply(Command::OpenAccepted, Cat({Be16(0), Be16(targets), Be16(routes), Be16(filters)}));
    ASSERT_EQ(protocol.State(), ProtocolState::LoggedIn);
    // Cleared so later Requests() see only traffic after the login.
    router.inbox.clear();
}

Bytes Be16(std::uint16_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
Bytes Be32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
// Zero-padded to width and truncated beyond it; a string that fills width gets no terminator.
Bytes Text(const std::string& s, std::size_t width) {
    Bytes b(width, 0);
    for (std::size_t i = 0; i < s.size() && i < width; ++i) b[i] = static_cast<std::uint8_t>(s[i]);
    return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace kaldex::test
