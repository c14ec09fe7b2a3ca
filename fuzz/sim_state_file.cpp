// A router file of velmond-sim's state directory. What loads must save and
// load again unchanged, and a router booted from it must serve a log-in and
// the reading of its tables.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "sim/router.h"
#include "sim/state_store.h"
#include "sim/wire.h"
#include "support.h"
#include "virtual_host.h"

namespace kaldex::sim {
namespace {

constexpr Address kWorkstation = 0x7F000001u;

// Sends a numbered request and acknowledges every numbered reply.
void Exchange(Router& router, VirtualHost& host, std::uint16_t command, std::uint16_t sequence,
              const Bytes& payload = {}) {
    // The request carries its own sequence number, while the workstation's acknowledgements in the
    // loop below use sequence 0.
    router.OnDatagram(kWorkstation, Datagram(command, sequence, payload), false);
    // Allows up to four rounds, because an acknowledgement can make the router send more; a round
    // in which nothing was sent ends the exchange.
    for (int round = 0; round < 4 && !host.sent.empty(); ++round) {
        const auto sent = std::exchange(host.sent, {});
        for (const auto& [to, bytes] : sent) {
            // Acknowledges only replies that are long enough for a header, numbered, and not
            // acknowledgements themselves, echoing the reply's two sequence bytes as the payload.
            if (bytes.size() < kHeader || Be16(bytes.data() + 2) == 0 || Be16(bytes.data()) == cmd::kAck) continue;
            router.OnDatagram(to, Datagram(cmd::kAck, 0, {bytes[2], bytes[3]}), false);
        }
    }
}

}  // namespace
}  // namespace kaldex::sim

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kaldex::sim;
    // The fuzz input is the router file itself.
    const std::string path = kaldex::fuzz::ScratchFile("router-1.json", data, size);
    RouterFlash flash;
    std::string error;
    // A file that fails to load ends the run quietly; only files that load must obey the checks
    // below.
    if (!LoadRouterFile(path, flash, error)) return 0;

    const std::string saved = kaldex::fuzz::ScratchDirectory() + "/router-2.json";
    RouterFlash again;
    if (!SaveRouterFile(saved, flash, error) || !LoadRouterFile(saved, again, error) || !(again == flash)) {
        std::fprintf(stderr, "a loaded router file does not save and load again unchanged: %s\n", error.c_str());
        std::abort();
    }

    VirtualHost host;
    {
        // The router is bound at the address stored in the file.
        Router router(host, flash, flash.address);
        router.Boot();
        // An unnumbered scan, heard on the broadcast socket, comes before the log-in.
        router.OnDatagram(kWorkstation, Datagram(cmd::kScan, 0), true);
        std::uint16_t sequence = 0;
        Exchange(router, host, cmd::kOpenRequest, ++sequence);
        // Reads entries 0 to 2 of each table, using sequences 2 to 10 after the open request's 1.
        for (std::uint8_t table : {kTargetTableId, kRouteTableId, kFilterTableId})
            for (std::uint16_t index = 0; index < 3; ++index)
                Exchange(router, host, cmd::kReadEntry, ++sequence,
                         {table, std::uint8_t(index >> 8), std::uint8_t(index)});
        router.OnDatagram(kWorkstation, Datagram(cmd::kClose, 0), false);
        // Lets ten seconds of timers fire before the router is destroyed.
        host.Advance(10000);
    }
    return 0;
}
