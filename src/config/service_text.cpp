#include "config/service_text.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <climits>
#include <cstdio>
#include <unordered_map>

#include "config/integer_text.h"

namespace kaldex {

namespace {

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The services and protocols databases, each enumerated once on first use
// and then answered from memory with the first match in database order, as
// getservbyport and friends answer. Each of those calls reads the services
// file from its top: one per filter entry made that the bulk of writing a
// configuration file. A source that cannot be enumerated is asked each time.
class SystemDatabase final : public NetworkDatabase {
public:
    std::optional<ServiceInfo> ServiceByName(const std::string& name, const std::string& protocol) override {
        if (HasNul(name) || HasNul(protocol)) return std::nullopt;
        if (const Tables& t = Loaded(); t.enumerated) {
            const auto& map = protocol.empty() ? t.serviceByName : t.serviceByNameAndProtocol;
            const auto it = map.find(protocol.empty() ? name : Key(name, protocol));
            if (it == map.end()) return std::nullopt;
            return it->second;
        }
        const servent* s = getservbyname(name.c_str(), protocol.empty() ? nullptr : protocol.c_str());
        if (s == nullptr || s->s_proto == nullptr) return std::nullopt;
        return ServiceInfo{static_cast<std::int32_t>(ntohs(static_cast<std::uint16_t>(s->s_port))), s->s_proto};
    }
    std::optional<std::string> ServiceByPort(std::int32_t port, const std::string& protocol) override {
        if (port < 0 || port > 0xFFFF || HasNul(protocol)) return std::nullopt;
        if (const Tables& t = Loaded(); t.enumerated) {
            if (protocol.empty()) {
                const auto it = t.serviceByPort.find(port);
                if (it == t.serviceByPort.end()) return std::nullopt;
                return it->second;
            }
            const auto it = t.serviceByPortAndProtocol.find(Key(std::to_string(port), protocol));
            if (it == t.serviceByPortAndProtocol.end()) return std::nullopt;
            return it->second;
        }
        const servent* s =
            getservbyport(htons(static_cast<std::uint16_t>(port)), protocol.empty() ? nullptr : protocol.c_str());
        if (s == nullptr || s->s_name == nullptr) return std::nullopt;
        return std::string(s->s_name);
    }
    std::optional<std::int32_t> ProtocolNumber(const std::string& name) override {
        if (HasNul(name)) return std::nullopt;
        if (const Tables& t = Loaded(); t.enumerated) {
            const auto it = t.protocolByName.find(name);
            if (it == t.protocolByName.end()) return std::nullopt;
            return it->second;
        }
        const protoent* p = getprotobyname(name.c_str());
        if (p == nullptr) return std::nullopt;
        return p->p_proto;
    }
    std::optional<std::string> ProtocolName(std::int32_t number) override {
        if (const Tables& t = Loaded(); t.enumerated) {
            const auto it = t.protocolByNumber.find(number);
            if (it == t.protocolByNumber.end()) return std::nullopt;
            return it->second;
        }
        const protoent* p = getprotobynumber(number);
        if (p == nullptr || p->p_name == nullptr) return std::nullopt;
        return std::string(p->p_name);
    }

private:
    // Every key holds the first entry that answers it; a name counts with
    // its aliases.
    struct Tables {
        bool enumerated = false;  // both databases listed at least one entry
        std::unordered_map<std::string, ServiceInfo> serviceByName;
        std::unordered_map<std::string, ServiceInfo> serviceByNameAndProtocol;
        std::unordered_map<std::int32_t, std::string> serviceByPort;
        std::unordered_map<std::string, std::string> serviceByPortAndProtocol;
        std::unordered_map<std::string, std::int32_t> protocolByName;
        std::unordered_map<std::int32_t, std::string> protocolByNumber;
    };

    // A NUL cannot occur in either part, so it keeps pairs apart.
    static std::string Key(const std::string& a, const std::string& b) { return a + '\0' + b; }

    const Tables& Loaded() {
        if (!loaded_) {
            loaded_ = true;
            Load();
        }
        return tables_;
    }

    void Load() {
        Tables t;
        setservent(0);
        while (const servent* s = getservent()) {
            if (s->s_name == nullptr || s->s_proto == nullptr) continue;
            const std::string protocol = s->s_proto;
            const ServiceInfo info{static_cast<std::int32_t>(ntohs(static_cast<std::uint16_t>(s->s_port))), protocol};
            t.serviceByPort.emplace(info.port, s->s_name);
            t.serviceByPortAndProtocol.emplace(Key(std::to_string(info.port), protocol), s->s_name);
            const auto name = [&](const char* n) {
                t.serviceByName.emplace(n, info);
                t.serviceByNameAndProtocol.emplace(Key(n, protocol), info);
            };
            name(s->s_name);
            for (char** alias = s->s_aliases; alias != nullptr && *alias != nullptr; ++alias) name(*alias);
        }
        endservent();
        setprotoent(0);
        while (const protoent* p = getprotoent()) {
            if (p->p_name == nullptr) continue;
            t.protocolByNumber.emplace(p->p_proto, p->p_name);
            t.protocolByName.emplace(p->p_name, p->p_proto);
            for (char** alias = p->p_aliases; alias != nullptr && *alias != nullptr; ++alias)
                t.protocolByName.emplace(*alias, p->p_proto);
        }
        endprotoent();
        t.enumerated = !t.serviceByPort.empty() && !t.protocolByNumber.empty();
        if (t.enumerated) tables_ = std::move(t);
    }

    bool loaded_ = false;
    Tables tables_;
};

NetworkDatabase*& Installed() {
    static NetworkDatabase* database = nullptr;
    return database;
}

std::string PortSlashProtocol(std::int32_t port, const std::string& protocol) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", static_cast<int>(port));
    return std::string(number) + "/" + protocol;
}

bool BeginsWithAllInAnyCase(std::string_view text) {
    if (text.size() < 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != "all"[i]) return false;
    }
    return true;
}

// A named service, or a number directly followed by "/" and a protocol name.
// Negative ports and ports beyond the record's field are refused.
std::optional<ServiceValue> NamedOrNumbered(std::string_view text) {
    NetworkDatabase& db = CurrentNetworkDatabase();
    const std::string whole(text);
    if (auto service = db.ServiceByName(whole, std::string())) {
        auto protocol = db.ProtocolNumber(service->protocol);
        if (!protocol) return std::nullopt;
        return ServiceValue{*protocol, service->port};
    }
    long long port = 0;
    const std::size_t used = ParseIntegerPrefix(text, port);
    if (used == 0 || used >= text.size() || text[used] != '/') return std::nullopt;
    if (port < 0 || port > INT32_MAX) return std::nullopt;
    auto protocol = db.ProtocolNumber(std::string(text.substr(used + 1)));
    if (!protocol) return std::nullopt;
    return ServiceValue{*protocol, static_cast<std::int32_t>(port)};
}

}  // namespace

NetworkDatabase& SystemNetworkDatabase() {
    static SystemDatabase database;
    return database;
}

void UseNetworkDatabase(NetworkDatabase* database) { Installed() = database; }

NetworkDatabase& CurrentNetworkDatabase() {
    NetworkDatabase* database = Installed();
    return database != nullptr ? *database : SystemNetworkDatabase();
}

std::string ServiceText(std::int32_t protocol, std::int32_t port, std::string_view allText) {
    if (protocol == 0 && port == 0) return std::string(allText);
    NetworkDatabase& db = CurrentNetworkDatabase();

    // An unknown protocol number shows as "?" and its port is looked up for
    // any protocol.
    std::string protocolName = "?";
    std::string lookupProtocol;
    if (auto name = db.ProtocolName(protocol)) {
        protocolName = *name;
        lookupProtocol = *name;
    }

    // Ports beyond 16 bits are never looked up: the database would answer for
    // the truncated port and the name would read back as another port.
    std::optional<std::string> service;
    if (port >= 0 && port <= 0xFFFF) service = db.ServiceByPort(port, lookupProtocol);
    if (!service) return PortSlashProtocol(port, protocolName);

    // A bare name is read back for any protocol, so it stands alone only where
    // the other transport does not have it too.
    const std::string other = protocol == 6 ? "udp" : "tcp";
    if (db.ServiceByName(*service, other)) return PortSlashProtocol(port, protocolName);
    return *service;
}

bool IsValidService(std::string_view text) {
    return text.empty() || BeginsWithAllInAnyCase(text) || NamedOrNumbered(text).has_value();
}

std::optional<ServiceValue> ServiceValueOf(std::string_view text) {
    if (text.empty() || BeginsWithAllInAnyCase(text)) return ServiceValue{0, 0};
    return NamedOrNumbered(text);
}

std::optional<ServiceValue> RouterServiceValueOf(std::string_view text) {
    const auto value = ServiceValueOf(text);
    if (!value || value->port > kMaxServicePort) return std::nullopt;
    return value;
}

std::optional<ServiceValue> ParseFileService(std::string_view token) {
    if (token == "all") return ServiceValue{0, 0};
    if (token.empty()) return std::nullopt;
    return NamedOrNumbered(token);
}

}  // namespace kaldex
