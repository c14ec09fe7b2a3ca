#pragma once
// The open router: its address, its configuration with working lists and
// snapshots, and what the log-in announced.

#include <cstdint>
#include <string>

#include "config/router_configuration.h"
#include "protocol/protocol.h"

namespace kaldex {

// All zero or empty while no router is open.
struct LoginState {
    std::string addressText;  // dotted from the log-in on
    std::string hardwareText;
    HardwareAddress hardwareAddress{};
    RouterConfiguration configuration;
    bool hasLists = false;  // the configuration has been read
    std::uint16_t targetCount = 0;
    std::uint16_t routeCount = 0;
    std::uint16_t filterCount = 0;
    bool undefinedProtocols = false;

    // Drops the configuration of a previous log-in; the selection stays.
    void ClearConfiguration();
    // Everything.
    void Clear();
};

}  // namespace kaldex
