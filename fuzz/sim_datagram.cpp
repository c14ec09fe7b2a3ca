// Datagrams from the LAN fed to a simulated router on virtual time.
//
// Input: one byte picks the demo router (low two bits) and whether it starts
// in its loader (bit 2); the rest is a run of steps [control][length][bytes].
// The control byte's low bit picks the workstation (ours or another), bit 1
// marks the datagram as heard on the broadcast socket, bit 2 lets
// (control >> 4) quarter seconds pass first, and bit 3 switches whether the
// workstation acknowledges the router's numbered replies.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "sim/demo_routers.h"
#include "sim/router.h"
#include "sim/state_store.h"
#include "sim/wire.h"
#include "support.h"
#include "virtual_host.h"

namespace {
constexpr kaldex::sim::Address kWorkstation = 0x7F000001u;
constexpr kaldex::sim::Address kOtherWorkstation = 0x7F000063u;
constexpr kaldex::sim::Address kRouterAt = 0x7F000002u;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kaldex::sim;
    kaldex::fuzz::Input in(data, size);
    static const std::vector<RouterFlash> demo = DemoRouters();

    const std::uint8_t first = in.Byte();
    VirtualHost host;
    RouterFlash flash = demo[first % demo.size()];
    flash.address = kRouterAt;
    {
        Router router(host, std::move(flash), kRouterAt);
        router.Boot();
        if ((first & 0x04) != 0) router.EnterLoader();

        bool acknowledges = true;
        int steps = 0;
        while (!in.Empty() && ++steps <= 64) {
            const std::uint8_t control = in.Byte();
            if ((control & 0x04) != 0) host.Advance(250 * (control >> 4));
            if ((control & 0x08) != 0) acknowledges = !acknowledges;
            const Bytes datagram = in.Take(in.Byte());
            const Address source = (control & 0x01) != 0 ? kOtherWorkstation : kWorkstation;
            router.OnDatagram(source, datagram, (control & 0x02) != 0);
            // The workstation acknowledges the numbered replies it was sent.
            const auto sent = std::exchange(host.sent, {});
            if (!acknowledges) continue;
            for (const auto& [to, bytes] : sent) {
                if (bytes.size() < kHeader) continue;
                const std::uint16_t command = Be16(bytes.data());
                const std::uint16_t sequence = Be16(bytes.data() + 2);
                if (sequence == 0 || command == cmd::kAck) continue;
                const Bytes ack = Datagram(cmd::kAck, 0, {std::uint8_t(sequence >> 8), std::uint8_t(sequence)});
                router.OnDatagram(to, ack, false);
                host.sent.clear();
            }
        }
        // Time runs on: repeats, time-outs and restarts fire and find nothing broken.
        host.Advance(200000);

        // Whatever the datagrams did, the flash is one the state file keeps whole.
        const std::string text = ToJson(router.Flash()).dump();
        RouterFlash reloaded;
        std::string error;
        if (!FromJson(nlohmann::ordered_json::parse(text), reloaded, error) || !(reloaded == router.Flash())) {
            std::fprintf(stderr, "the flash does not survive its state file: %s\n", error.c_str());
            std::abort();
        }
    }
    return 0;
}
