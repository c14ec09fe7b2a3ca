#pragma once
// A services and protocols database answering from a small table, so that
// service texts do not depend on the machine's /etc files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/service_text.h"

namespace kaldex::test {

class FakeNetworkDatabase final : public NetworkDatabase {
public:
    struct Service {
        std::string name;
        std::int32_t port;
        std::string protocol;
    };
    struct Protocol {
        std::string name;
        std::int32_t number;
    };

    // ftp only for TCP, domain for both transports, ntp only for UDP, and a
    // service whose protocol the protocols table lacks.
    std::vector<Service> services{{"ftp", 21, "tcp"},  {"domain", 53, "tcp"}, {"domain", 53, "udp"},
                                  {"http", 80, "tcp"}, {"ntp", 123, "udp"},   {"odd", 999, "xyz"}};
    std::vector<Protocol> protocols{{"ip", 0}, {"icmp", 1}, {"tcp", 6}, {"udp", 17}};

    std::optional<ServiceInfo> ServiceByName(const std::string& name, const std::string& protocol) override {
        for (const Service& s : services)
            if (s.name == name && (protocol.empty() || s.protocol == protocol)) return ServiceInfo{s.port, s.protocol};
        return std::nullopt;
    }
    std::optional<std::string> ServiceByPort(std::int32_t port, const std::string& protocol) override {
        for (const Service& s : services)
            if (s.port == port && (protocol.empty() || s.protocol == protocol)) return s.name;
        return std::nullopt;
    }
    std::optional<std::int32_t> ProtocolNumber(const std::string& name) override {
        for (const Protocol& p : protocols)
            if (p.name == name) return p.number;
        return std::nullopt;
    }
    std::optional<std::string> ProtocolName(std::int32_t number) override {
        for (const Protocol& p : protocols)
            if (p.number == number) return p.name;
        return std::nullopt;
    }
};

// The fake database in use until the end of the scope.
class ScopedNetworkDatabase {
public:
    explicit ScopedNetworkDatabase(NetworkDatabase& database) { UseNetworkDatabase(&database); }
    ~ScopedNetworkDatabase() { UseNetworkDatabase(nullptr); }
    ScopedNetworkDatabase(const ScopedNetworkDatabase&) = delete;
    ScopedNetworkDatabase& operator=(const ScopedNetworkDatabase&) = delete;
};

}  // namespace kaldex::test
