#pragma once
// The exporter's option values that are more than a word: durations as
// Prometheus writes them, and the address the HTTP server listens on.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kaldex::exporter {

// "500ms", "30s", "5m", "1h", "1h30m", or plain seconds ("0.5", "10").
// Nothing for anything else, and for durations beyond a week.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text);

// "ADDRESS:PORT" with a dotted IPv4 address or "[IPv6]", and a port from 0
// (any free one) to 65535: as the HTTP server takes it. Nothing otherwise.
std::optional<std::string> ParseListen(std::string_view text);

// The exporter's default HTTP port, from the range Prometheus keeps for exporters.
inline constexpr int kDefaultPort = 9532;

}  // namespace kaldex::exporter
