#pragma once
// Helpers of the configuration file tests: a services and protocols database
// answering from a small table (so that texts do not depend on the machine's
// /etc files) and a scratch directory.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/protocol_tables.h"
#include "config/records.h"
#include "config/service_text.h"
#include "config/text.h"
#include "support/temp_directory.h"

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
    std::vector<Service> services{{"ftp", 21, "tcp"},  {"domain", 53, "tcp"},
                                  {"domain", 53, "udp"}, {"http", 80, "tcp"},
                                  {"ntp", 123, "udp"},   {"odd", 999, "xyz"}};
    std::vector<Protocol> protocols{{"ip", 0}, {"icmp", 1}, {"tcp", 6}, {"udp", 17}};

    std::optional<ServiceInfo> ServiceByName(const std::string& name,
                                             const std::string& protocol) override {
        for (const Service& s : services)
            if (s.name == name && (protocol.empty() || s.protocol == protocol))
                return ServiceInfo{s.port, s.protocol};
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

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// m, b, c: the options manual only, bundling, compression.
inline void AddTarget(TargetList& list, const char* host, const char* phone, const char* layer2,
               const char* layer3, int timeout, int m, int b, int c, const char* sender,
               const char* receiver) {
    ConnectionTarget* t = CloneTarget(ConnectionTarget{});
    CopyText(t->hostName, host);
    CopyText(t->phoneNumber, phone);
    t->layer2 = Layer2Definitions().FindByName(layer2);
    t->layer2Type = t->layer2 != nullptr ? t->layer2->base : kLayer2BaseX75;
    t->layer3 = Layer3Definitions().FindByName(layer3);
    t->layer3Type = t->layer3->base;
    t->timeout = timeout;
    t->manualOnly = m;
    t->bundling = b;
    t->compression = c;
    CopyText(t->senderPassword, sender);
    CopyText(t->receiverPassword, receiver);
    list.Append(t);
}

inline void AddRoute(RouteList& list, const char* mask, const char* match, const char* gateway) {
    RouteEntry* r = CloneRoute(RouteEntry{});
    CopyText(r->netmask, mask);
    CopyText(r->match, match);
    CopyText(r->gateway, gateway);
    list.Append(r);
}

}  // namespace kaldex::test
