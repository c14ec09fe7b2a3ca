#pragma once
// Filter services as text: a service name ("ftp"), a port with its protocol
// ("8080/tcp") or everything ("all"). Names come from the platform's services
// and protocols databases, which tests may replace.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kaldex {

struct ServiceInfo {
    std::int32_t port;     // host byte order
    std::string protocol;  // protocol name of the database entry, e.g. "tcp"
};

// The platform's services and protocols databases.
class NetworkDatabase {
public:
    virtual ~NetworkDatabase() = default;
    // getservbyname; an empty protocol means any protocol.
    virtual std::optional<ServiceInfo> ServiceByName(const std::string& name, const std::string& protocol) = 0;
    // getservbyport (port in host order here); an empty protocol means any.
    virtual std::optional<std::string> ServiceByPort(std::int32_t port, const std::string& protocol) = 0;
    // getprotobyname / getprotobynumber.
    virtual std::optional<std::int32_t> ProtocolNumber(const std::string& name) = 0;
    virtual std::optional<std::string> ProtocolName(std::int32_t number) = 0;
};

// The system databases (getservbyname, getservbyport, getprotobyname,
// getprotobynumber).
NetworkDatabase& SystemNetworkDatabase();

// Replaces the databases in use; nullptr restores the system ones.
void UseNetworkDatabase(NetworkDatabase* database);
NetworkDatabase& CurrentNetworkDatabase();

struct ServiceValue {
    std::int32_t protocol;  // IP protocol number; 0 with port 0: all services
    std::int32_t port;
};

// The text of a filter's service: allText for protocol 0 with port 0 ("all"
// in files, "Alle" in dialogs); otherwise the service name where it names the
// service unambiguously, else "port/protocol". Every text reads back to the
// same protocol and port.
std::string ServiceText(std::int32_t protocol, std::int32_t port, std::string_view allText);

// Field rule of the service edit fields: empty, anything beginning with "all"
// in any case, a known service name whose protocol is known, or a
// non-negative number directly followed by "/" and a known protocol name.
bool IsValidService(std::string_view text);

// Record values of a text that IsValidService accepted; nullopt otherwise.
std::optional<ServiceValue> ServiceValueOf(std::string_view text);

// The port field of a router's filter entry holds 16 bits.
inline constexpr std::int32_t kMaxServicePort = 0xFFFF;

// Record values of a service typed in a dialog: as ServiceValueOf, but a port
// above kMaxServicePort is refused, since the router would take it as another
// port.
std::optional<ServiceValue> RouterServiceValueOf(std::string_view text);

// The stricter rule of configuration files: exactly "all", a known service
// name whose protocol is known, or "number/protocol" with a non-negative
// number. nullopt for anything else.
std::optional<ServiceValue> ParseFileService(std::string_view token);

}  // namespace kaldex
