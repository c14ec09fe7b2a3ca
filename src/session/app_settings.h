#pragma once
// The tool's four settings, read once at start-up and fixed for the run.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/address.h"

namespace kaldex {

struct AppSettings {
    Ipv4Value localAddress = 0;     // IpAddress; the endpoint binds to it
    Ipv4Value netmask = 0;          // NetMask
    bool nameResolve = false;       // NameResolve
    std::string firmwareDirectory;  // FirmwarePath

    // local address OR (NOT netmask): where scans go.
    Ipv4Value ScanAddress() const { return localAddress | ~netmask; }
};

// Profile keys, all in the section "Settings".
inline constexpr char kProfileIpAddress[] = "Settings/IpAddress";
inline constexpr char kProfileNetMask[] = "Settings/NetMask";
inline constexpr char kProfileFirmwarePath[] = "Settings/FirmwarePath";
inline constexpr char kProfileNameResolve[] = "Settings/NameResolve";

// Where the settings are kept: a key/value store of texts. The GUI hands in
// its profile file; tests use a map.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The text under the key; nothing when the key is missing.
    virtual std::optional<std::string> Read(std::string_view key) const = 0;
    virtual void Write(std::string_view key, std::string_view value) = 0;
    // Makes the written values durable.
    virtual void Flush() {}
};

// The profile file: $KALDEX_PROFILE when set (demo and tests use their own),
// else "kaldex.ini" in the user's XDG configuration directory.
std::string DefaultProfilePath();

// One IPv4 address of a network interface.
struct NetworkInterface {
    std::string name;
    Ipv4Value address = 0;
    Ipv4Value netmask = 0;
};

// Where the local network is looked for; tests hand in their own list.
using InterfaceSource = std::function<std::vector<NetworkInterface>()>;

// The IPv4 interfaces of this machine (getifaddrs).
std::vector<NetworkInterface> SystemNetworkInterfaces();

// The address this machine sends from toward a destination; 0 when no route
// leads there. Destination 0 asks for the default route. Tests hand in
// their own.
using RouteSource = std::function<Ipv4Value(Ipv4Value destination)>;

// What a UDP socket connected to the destination is bound to (connecting
// sends nothing).
Ipv4Value SystemRouteSource(Ipv4Value destination);

// 255.0.0.0, 255.255.0.0 or 255.255.255.0 by the top bits of the address.
Ipv4Value ClassDefaultNetmask(Ipv4Value address);

// First address of this workstation's host name through the name service
// in use (resolution switched on for the look-up); 0 if it does not resolve.
// It may wait for a name server: nothing at start-up asks it.
Ipv4Value OwnHostAddress();

// The netmask of the interface that carries the local address (exact
// address first, then the interface whose network contains it); without
// one, the class default of the address. An empty source means the
// system's interfaces.
Ipv4Value DiscoverNetmask(Ipv4Value localAddress, const InterfaceSource& interfaces = {});

// The interface to reach a router from (router 0: the LAN as a whole): the
// one the route there leaves by, for the LAN the default route's; else the
// only IPv4 interface that is not loopback. Nothing when there is none, or
// several and no route to choose. No name service is asked.
std::optional<NetworkInterface> LocalInterfaceToward(Ipv4Value router, const InterfaceSource& interfaces = {},
                                                     const RouteSource& routes = {});

// The address a repaired IpAddress gets, without a name service that could
// keep the window from opening: LocalInterfaceToward the LAN, else the
// first interface that is not loopback, else loopback; 0 for none.
Ipv4Value WorkstationAddress(const InterfaceSource& interfaces = {}, const RouteSource& routes = {});

// The address an IpAddress text stands for, when it can serve as the local
// address: valid, resolving (whatever NameResolve says) and not 0.0.0.0;
// else 0.
Ipv4Value UsableLocalAddress(std::string_view text);

// Reads the four settings, repairs missing or invalid ones and writes the
// repaired values back, switches name resolution to the NameResolve value
// and publishes the result (CurrentAppSettings). Name resolution is on
// while the settings are read.
AppSettings LoadSettings(SettingsStore& profile, const InterfaceSource& interfaces = {},
                         const RouteSource& routes = {});

// The settings of the run, as the last LoadSettings published them.
const AppSettings& CurrentAppSettings();

}  // namespace kaldex
