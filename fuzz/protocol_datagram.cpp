// Datagrams from the LAN fed to the protocol in each of its states.
//
// Input: one byte picks the state the protocol is first driven into (through
// a scripted router on the in-memory network, as the unit tests do), three
// bytes give the table counts the router announces at log-in; the rest is a
// run of steps [control][length][datagram bytes]. The control byte's low two
// bits pick the sender (the attached router twice, another host, the
// loader); bit 2 lets (control >> 4) seconds pass first; bit 3 switches the
// attached router's acknowledgements; control 0xFF instead calls a procedure
// chosen by the next byte, as the user would while datagrams arrive.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "config/records.h"
#include "config/text.h"
#include "protocol/protocol.h"
#include "support.h"
#include "support/memory_network.h"
#include "transport/transaction_engine.h"
#include "transport/udp_endpoint.h"

namespace kaldex::fuzz {
namespace {

using test::Bytes;
using test::Frame;

constexpr Ipv4Value kTool = 0x0A000001u;    // 10.0.0.1
constexpr Ipv4Value kRouter = 0x0A000002u;  // 10.0.0.2
constexpr Ipv4Value kOther = 0x0A000003u;   // 10.0.0.3
constexpr Ipv4Value kScan = 0x0A0000FFu;
constexpr Ipv4Value kLoader = 0xC0A801FEu;  // 192.168.1.254, the address in the settings
constexpr HardwareAddress kHardware = {0x00, 0x20, 0xAF, 0x12, 0x34, 0x56};

enum class Start : std::uint8_t {
    Idle,
    Scanning,
    OverviewScan,
    Opening,
    Challenge,
    LoggedIn,
    Reading,
    Writing,
    WritingSettings,
    SettingPassword,
    Accounting,
    Status,
    LoaderStartSent,
    Downloading,
    AwaitRestart,
    AwaitLoader,
    Count
};

Bytes Be16(std::uint16_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
Bytes Be32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

RouterSettings Settings() {
    RouterSettings s{};
    CopyText(s.address, "192.168.1.254");
    CopyText(s.netmask, "255.255.255.0");
    CopyText(s.phoneNumber, "0301234567");
    s.dChannel = 1;
    CopyText(s.firmwareVersion, "153");
    CopyText(s.password, "geheim");
    s.exclusive = 1;
    return s;
}

// A minimal image the download accepts: marker and area pointer in place.
const std::string& FirmwareDirectory() {
    static const std::string directory = [] {
        std::vector<std::uint8_t> image(0x60000);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
        image[0x5FFF6] = 0x00;  // paragraph 0xD000
        image[0x5FFF7] = 0xD0;
        image[0x5FFFC] = 0x24;
        image[0x5FFFD] = 0x42;
        ScratchFile("fw_dss1.153", image.data(), image.size());
        return ScratchDirectory();
    }();
    return directory;
}

// The tool and three hosts on the in-memory network. Members are declared
// so that the lists outlive the protocol that points into them.
struct Rig {
    Rig()
        : net(kScan),
          socket(net.AddHost(kTool)),
          endpoint(socket, loop, kTool),
          engine(endpoint),
          protocol(engine),
          router(net, loop, kRouter),
          other(net, loop, kOther),
          loader(net, loop, kLoader) {
        AutoAck(router, routerAcks);
        AutoAck(other, otherAcks);
        AutoAck(loader, loaderAcks);
        protocol.Firmware().SetFirmwareDirectory(FirmwareDirectory());
        working.targets.Append(CloneTarget(MakeDefaultTarget()));
        RouteEntry route{};
        CopyText(route.netmask, "255.255.255.0");
        CopyText(route.match, "192.168.7.0");
        CopyText(route.gateway, "0.0.0.1");
        working.routes.Append(CloneRoute(route));
        EnsureDefaultFilter(working.filters);
    }

    static void AutoAck(test::RawPeer& peer, const bool& enabled) {
        peer.onReceive = [&peer, &enabled](const test::Datagram& d) {
            if (enabled && d.Sequence() != 0 && (d.Command() & 0xFF00) != 0xFF00)
                peer.Send(d.source, Frame(0xFF00, 0, Be16(d.Sequence())));
        };
    }

    void Say(test::RawPeer& peer, Command command, const Bytes& payload, std::uint16_t sequence = 0) {
        peer.Send(kTool, Frame(static_cast<std::uint16_t>(command), sequence, payload));
        loop.Pump();
    }

    void Open() {
        protocol.Login().OpenRouter([](const LoginResult&) {}, kRouter);
        loop.Pump();
    }

    struct Lists {
        TargetList targets = MakeTargetList();
        RouteList routes = MakeRouteList();
        FilterList filters = MakeFilterList();
    };
    Lists working, snapshot, accounting;

    test::MemoryNetwork net;
    test::ManualLoop loop;
    test::MemorySocket& socket;
    UdpEndpoint endpoint;
    TransactionEngine engine;
    Protocol protocol;
    test::RawPeer router;
    test::RawPeer other;
    test::RawPeer loader;
    bool routerAcks = true;
    bool otherAcks = true;
    bool loaderAcks = true;
    bool scanning = false;
    bool overview = false;
    std::uint16_t counts[3] = {};
};

void Download(Rig& rig) {
    rig.protocol.Firmware().DownloadFirmware(
        kHardware, Settings(), nullptr, nullptr, nullptr, [](const RouterDescriptor&) {}, [](int) {});
    rig.loop.Pump();
}

void Call(Rig& rig, std::uint8_t which) {
    Protocol& p = rig.protocol;
    switch (which % 12) {
    // As the session does: no scan while another one runs. (Piled up,
    // their timers would fill the ten slots of the timer table.)
    case 0:
        if (rig.scanning || rig.overview || p.State() != ProtocolState::Idle) break;
        rig.scanning = true;
        p.Discovery().ScanRouters([&rig](const RouterDescriptor& d) {
            if (d.kind == ScanKind::EndOfScan) rig.scanning = false;
        });
        break;
    case 1:
        if (rig.scanning || p.State() != ProtocolState::Idle) break;
        rig.overview = true;
        p.Discovery().ScanOverview([&rig](const OverviewRecord& r) {
            if (r.kind == ScanKind::EndOfScan) rig.overview = false;
        });
        break;
    case 2: p.Login().OpenRouter([](const LoginResult&) {}, kRouter); break;
    case 3: p.Login().AnswerChallenge(1, "geheim", 0x4711); break;
    case 4: p.Login().CloseRouter(); break;
    case 5:
        p.Transfer().ReadConfiguration(rig.counts[0], rig.counts[1], rig.counts[2],
                                       [](TargetList, RouteList, FilterList) {});
        break;
    case 6:
        p.Transfer().WriteConfiguration(&rig.working.targets, &rig.snapshot.targets, &rig.working.routes,
                                        &rig.snapshot.routes, &rig.working.filters, &rig.snapshot.filters, [](int) {});
        break;
    case 7: p.Transfer().WriteSettings([](int) {}, Settings()); break;
    case 8: p.Monitor().StartStatus([](const LineStatus&) {}); break;
    case 9: p.Monitor().ReadAccounting([](TargetList*) {}, &rig.accounting.targets); break;
    case 10:
        p.Discovery().EndOverviewScan();
        rig.overview = false;
        break;
    default:
        p.Firmware().DownloadFirmware(
            kHardware, Settings(), &rig.working.targets, &rig.working.routes, &rig.working.filters,
            [](const RouterDescriptor&) {}, [](int) {});
        break;
    }
    rig.loop.Pump();
}

void Prepare(Rig& rig, Start start) {
    Protocol& p = rig.protocol;
    const Bytes accepted = [&] {
        Bytes b = Be16(0);
        for (std::uint16_t c : rig.counts) {
            const Bytes v = Be16(c);
            b.insert(b.end(), v.begin(), v.end());
        }
        return b;
    }();
    auto logIn = [&] {
        rig.Open();
        rig.Say(rig.router, Command::OpenAccepted, accepted);
    };
    switch (start) {
    case Start::Idle: break;
    case Start::Scanning: Call(rig, 0); break;
    case Start::OverviewScan: Call(rig, 1); break;
    case Start::Opening: rig.Open(); break;
    case Start::Challenge:
        rig.Open();
        rig.Say(rig.router, Command::Challenge, Be16(0x4711), 7);
        break;
    case Start::LoggedIn: logIn(); break;
    case Start::Reading:
        logIn();
        Call(rig, 5);
        break;
    case Start::Writing:
        logIn();
        Call(rig, 6);
        break;
    case Start::WritingSettings:
        logIn();
        Call(rig, 7);
        break;
    case Start::SettingPassword:
        logIn();
        p.Transfer().SetRouterPassword([](int) {}, "neu", "geheim", true);
        rig.loop.Pump();
        break;
    case Start::Accounting:
        logIn();
        for (int i = 0; i < 3; ++i) rig.accounting.targets.Append(CloneTarget(MakeDefaultTarget()));
        Call(rig, 9);
        break;
    case Start::Status:
        logIn();
        Call(rig, 8);
        break;
    case Start::LoaderStartSent: Download(rig); break;
    case Start::Downloading:
        rig.loaderAcks = false;
        Download(rig);
        rig.Say(rig.loader, Command::LoaderReady, Be32(kLoader));
        break;
    case Start::AwaitRestart:
        Download(rig);
        rig.Say(rig.loader, Command::LoaderReady, Be32(kLoader));
        break;
    case Start::AwaitLoader:
        logIn();
        Call(rig, 11);
        break;
    case Start::Count: break;
    }
}

}  // namespace
}  // namespace kaldex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kaldex;
    using namespace kaldex::fuzz;
    PrepareProcess();

    Input in(data, size);
    Rig rig;
    if (rig.protocol.StartProtocol([](int) {}, kScan) != 0) return 0;
    const auto start = static_cast<Start>(in.Byte() % static_cast<std::uint8_t>(Start::Count));
    for (std::uint16_t& c : rig.counts) c = in.Byte() % 8;
    Prepare(rig, start);

    int steps = 0;
    while (!in.Empty() && ++steps <= 64) {
        const std::uint8_t control = in.Byte();
        if (control == 0xFF) {
            Call(rig, in.Byte());
            continue;
        }
        if ((control & 0x04) != 0) rig.loop.Tick(control >> 4);
        if ((control & 0x08) != 0) rig.routerAcks = !rig.routerAcks;
        const Bytes datagram = in.Take(in.Byte());
        test::RawPeer* peers[] = {&rig.router, &rig.router, &rig.other, &rig.loader};
        peers[control & 0x03]->Send(kTool, datagram);
        rig.loop.Pump();
    }
    // Whatever is left runs out: every stage has its time-out, so after the
    // longest of them and a log-out nothing may still be waiting.
    rig.loop.Tick(130);
    rig.protocol.Login().CloseRouter();
    rig.loop.Pump();
    if (rig.protocol.State() != ProtocolState::Idle) {
        std::fprintf(stderr, "still in state %d after every time-out\n", static_cast<int>(rig.protocol.State()));
        std::abort();
    }
    return 0;
}
