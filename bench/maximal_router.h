/*
 * Fills a sim::RouterFlash to each table limit; the caller picks the address and the last hardware
 * byte.
 */
#pragma once
// A router with every table full: 30 targets, 64 routes, 63 filter rules and
// the default rule.

#include <string>

#include "sim/model.h"

namespace kaldex::bench {

inline sim::RouterFlash MaximalRouter(sim::Address address, std::uint8_t serial) {
    sim::RouterFlash f;
    f.name = "Maximal";
    f.hardware = {0x00, 0x80, 0x12, 0x99, 0x00, serial};
    f.address = address;
    f.firmware = "4.12";
    for (std::uint32_t i = 0; i < sim::kTargetLimit; ++i) {
        sim::Target t;
        // Each target's partner address steps by 256: i = 2 gives 0x0A000201, which is 10.0.2.1.
        t.partner = 0x0A000001u + (i << 8);
        t.phone = "04012345" + std::to_string(10 + i);
        t.layer3[12] = 8;
        // The explicit length 13 keeps the embedded NUL, which a bare literal would cut off.
        t.senderPassword = std::string("user\0password", 13);
        f.targets.emplace_back(t);
    }
    for (std::uint32_t i = 0; i < sim::kRouteLimit; ++i)
        f.routes.emplace_back(sim::Route{0xFFFFFF00u, 0xC0A80000u + (i << 8), 0x0A000001u});
    // Stopping one below kFilterLimit leaves the last slot for the default filter appended after
    // the loop.
    for (std::uint32_t i = 0; i + 1 < sim::kFilterLimit; ++i)
        f.filters.emplace_back(
            sim::Filter{0xFFFFFF00u, 0xC0A80000u + (i << 8), 0, 0, 6, 1, static_cast<std::uint16_t>(1000 + i)});
    f.filters.emplace_back(sim::Filter{});
    return f;
}

}  // namespace kaldex::bench
