#pragma once
// The router's flash and the tables in use. Reads and writes work on the
// flash, which the host keeps; the tables in use (the "active" ones) are
// taken from it at start and when the logged-in workstation logs out, so
// that a half-written configuration never dials.

#include <span>

#include "sim/router_host.h"
#include "sim/workstation_link.h"

namespace kaldex::sim {

// Whether a router can take the address as its own: no multicast, broadcast
// or reserved address, and neither the network's nor its broadcast address.
bool CanServeAt(Address address, Address netmask);

class FlashMemory {
public:
    FlashMemory(Router& router, RouterHost& host, WorkstationLink& link, RouterFlash contents);
    FlashMemory(const FlashMemory&) = delete;
    FlashMemory& operator=(const FlashMemory&) = delete;

    const RouterFlash& Contents() const { return flash_; }
    const Table<Target>& ActiveTargets() const { return activeTargets_; }
    const Table<Route>& ActiveRoutes() const { return activeRoutes_; }

    // The tables in the flash are put to use.
    void Activate();
    // A new image's flash; put to use at the next activation.
    void Replace(RouterFlash contents) { flash_ = std::move(contents); }

    // Requests of the logged-in workstation; each answers with its reply.
    void ReadEntry(Address source, std::span<const std::uint8_t> payload);
    void WriteEntry(Address source, std::span<const std::uint8_t> payload);
    void WriteSettings(Address source, std::span<const std::uint8_t> payload);
    void SetPassword(Address source, std::span<const std::uint8_t> payload);

private:
    Router& router_;
    RouterHost& host_;
    WorkstationLink& link_;
    RouterFlash flash_;
    Table<Target> activeTargets_;
    Table<Route> activeRoutes_;
    Table<Filter> activeFilters_;
};

}  // namespace kaldex::sim
