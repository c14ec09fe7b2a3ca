// Settings repair over a plain key/value store: missing and invalid values
// are repaired from the workstation's network configuration and written back,
// valid ones stay; the netmask comes from the interface that carries the
// local address.

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "session/app_settings.h"
#include "support/fake_names.h"

namespace kaldex {
namespace {

// The profile as a map, counting what is written.
class MapStore final : public SettingsStore {
public:
    // A missing key gives nullopt, not an empty string. LoadSettings can thus tell a missing value
    // from an empty one.
    std::optional<std::string> Read(std::string_view key) const override {
        const auto it = values.find(std::string(key));
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    // Each call counts, even one that stores the same text again. ValidValuesStayAsTheyAre relies
    // on the count staying 0.
    void Write(std::string_view key, std::string_view value) override {
        values[std::string(key)] = value;
        ++writes;
    }
    // The text under the key, empty when missing.
    std::string Value(const char* key) const { return Read(key).value_or(""); }
    // Replaces the whole map, so a previous case's values cannot leak into the next.
    void Set(const char* ip, const char* mask, const char* firmware, const char* resolve) {
        values = {{kProfileIpAddress, ip},
                  {kProfileNetMask, mask},
                  {kProfileFirmwarePath, firmware},
                  {kProfileNameResolve, resolve}};
    }

    std::map<std::string, std::string> values;
    int writes = 0;
};

// The buffer is zeroed and one byte is kept back from gethostname. The result stays terminated
// even if the name is cut short, and it is empty if the call fails.
std::string HostName() {
    char name[257] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// This host's name answered by a table instead of the system's resolver;
// interfaces and routes as each test says.
class SettingsRepair : public ::testing::Test {
protected:
    // The fake table answers all lookups, and each test starts with resolution off. TearDown
    // undoes both, so later suites do not see this fake.
    void SetUp() override {
        UseNameService(&names);
        SetNameResolution(false);
    }
    void TearDown() override {
        SetNameResolution(false);
        UseNameService(nullptr);
    }
    // Maps the machine's real host name to the address in the fake table. Tests then check
    // names.forward to show that the name was never asked for.
    void HostIs(Ipv4Value address) { names.names[address] = HostName(); }
    // The list is captured by copy, so every call returns the same interfaces.
    static InterfaceSource Interfaces(std::vector<NetworkInterface> list) {
        return [list] { return list; };
    }
    // Every destination is reached from `source` (0: no route at all).
    static RouteSource RouteFrom(Ipv4Value source) {
        // The destination is ignored, so every query, the default route included, gets the same
        // source.
        return [source](Ipv4Value) { return source; };
    }

    test::FakeNameService names;
    MapStore profile;
};

const NetworkInterface kLo = {"lo", 0x7F000001u, 0xFF000000u};
const NetworkInterface kEth0 = {"eth0", 0xC0A80111u, 0xFFFFFF00u};  // 192.168.1.17/24
const NetworkInterface kEth1 = {"eth1", 0x0A000001u, 0xFFFFF000u};  // 10.0.0.1/20

// Where kaldexctl sends from: the route to the router, for the LAN the
// default route, else the one interface there is; never a name service.
TEST_F(SettingsRepair, TheLocalInterfaceFollowsTheRouteElseTheOnlyLan) {
    struct Case {
        const char* name;
        Ipv4Value router;  // 0: the LAN
        std::vector<NetworkInterface> interfaces;
        std::map<Ipv4Value, Ipv4Value> routes;  // destination (0: default) -> source
        std::optional<Ipv4Value> address;
        Ipv4Value netmask;
    };
    const Ipv4Value kRouter = 0x0A000205u;      // 10.0.2.5
    const Ipv4Value kLoopRouter = 0x7F000A02u;  // 127.0.10.2
    const Case cases[] = {
        {"the route to the router",
         kRouter,
         {kLo, kEth0, kEth1},
         {{kRouter, kEth1.address}},
         kEth1.address,
         kEth1.netmask},
        {"a router on loopback", kLoopRouter, {kLo, kEth0}, {{kLoopRouter, kLo.address}}, kLo.address, kLo.netmask},
        {"the LAN: the default route", 0, {kLo, kEth0, kEth1}, {{0, kEth0.address}}, kEth0.address, kEth0.netmask},
        {"no route: the only LAN interface", 0, {kLo, kEth1}, {}, kEth1.address, kEth1.netmask},
        {"no route to the router: the only LAN interface", kRouter, {kEth1, kLo}, {}, kEth1.address, kEth1.netmask},
        {"no route, two interfaces: no choice", 0, {kLo, kEth0, kEth1}, {}, std::nullopt, 0},
        {"loopback alone serves no LAN", 0, {kLo}, {}, std::nullopt, 0},
        {"no interface at all", kRouter, {}, {}, std::nullopt, 0},
        {"a route's own source address: the network that holds it",
         kRouter,
         {kLo, kEth1},
         {{kRouter, 0x0A000009u}},
         0x0A000009u,
         kEth1.netmask},
        {"an interface without a netmask: the class default",
         0,
         {kLo, {"ppp0", 0xAC100102u, 0}},
         {},
         0xAC100102u,
         0xFFFF0000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Ipv4Value> asked;
        // Records each destination asked. A destination missing from the case's map yields 0,
        // meaning no route.
        const RouteSource routes = [&](Ipv4Value destination) {
            asked.push_back(destination);
            const auto it = c.routes.find(destination);
            return it == c.routes.end() ? Ipv4Value{0} : it->second;
        };
        const std::optional<NetworkInterface> local = LocalInterfaceToward(c.router, Interfaces(c.interfaces), routes);
        // Exactly one route query is made per case: for the router, or for destination 0 (the
        // default route) when the router is 0.
        EXPECT_EQ(asked, std::vector<Ipv4Value>{c.router});
        ASSERT_EQ(local.has_value(), c.address.has_value());
        if (!local) continue;
        EXPECT_EQ(local->address, *c.address);
        EXPECT_EQ(local->netmask, c.netmask);
    }
    // Across all cases the choice never fell back to a name lookup.
    EXPECT_EQ(names.forward, 0);
}

TEST_F(SettingsRepair, TheSystemRouteToALoopbackRouterLeavesFromLoopback) {
    EXPECT_EQ(SystemRouteSource(0x7F000A02u), 0x7F000001u);
}

// The window writes an address in any case it can: the LAN's, else the
// first interface's, else loopback's; only a machine without any gets 0.
TEST_F(SettingsRepair, TheWindowTakesTheLanElseAnyInterface) {
    struct Case {
        const char* name;
        std::vector<NetworkInterface> interfaces;
        Ipv4Value defaultSource;
        Ipv4Value address;
    };
    const Case cases[] = {
        {"the default route", {kLo, kEth0, kEth1}, kEth1.address, kEth1.address},
        {"no route, several: the first LAN interface", {kLo, kEth0, kEth1}, 0, kEth0.address},
        {"only loopback", {kLo}, 0, kLo.address},
        {"nothing", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The default route wins even when it points at eth1, the later of two LAN interfaces.
        EXPECT_EQ(WorkstationAddress(Interfaces(c.interfaces), RouteFrom(c.defaultSource)), c.address);
    }
}

TEST_F(SettingsRepair, AnEmptyProfileGetsTheLanAddressWithoutAskingForTheHostName) {
    // The host name would yield a loopback address, yet the profile gets eth0's address through
    // the default route, without a lookup.
    HostIs(0x7F000101u);  // 127.0.1.1, as Debian maps the host name
    const AppSettings settings = LoadSettings(profile, Interfaces({kLo, kEth0}), RouteFrom(kEth0.address));
    EXPECT_EQ(profile.Value(kProfileIpAddress), "192.168.1.17");
    EXPECT_EQ(profile.Value(kProfileNetMask), "255.255.255.0");
    EXPECT_EQ(settings.localAddress, 0xC0A80111u);
    EXPECT_EQ(names.forward, 0);
}

// Only lo exists and there is no route, so no interface carries the stored address. The mask is
// derived from the address alone: 172.16 gives class B, 192.168 class C and 10 class A.
TEST_F(SettingsRepair, WithoutAnInterfaceTheNetmaskIsTheClassDefaultOfTheAddress) {
    struct Case {
        const char* address;
        const char* mask;
    };
    const Case cases[] = {{"172.16.1.2", "255.255.0.0"}, {"192.168.1.2", "255.255.255.0"}, {"10.1.2.3", "255.0.0.0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        profile.values = {{kProfileIpAddress, c.address}};
        const AppSettings settings = LoadSettings(profile, Interfaces({kLo}), RouteFrom(0));
        EXPECT_EQ(profile.Value(kProfileNetMask), c.mask);
        EXPECT_EQ(settings.netmask, DottedValue(c.mask));
        EXPECT_EQ(profile.Value(kProfileIpAddress), c.address);
    }
}

TEST_F(SettingsRepair, NoInterfaceGivesNoAddressAndClassAMask) {
    const AppSettings settings = LoadSettings(profile, Interfaces({}), RouteFrom(0));
    EXPECT_EQ(settings.localAddress, 0u);
    EXPECT_EQ(settings.netmask, 0xFF000000u);
    EXPECT_EQ(profile.Value(kProfileIpAddress), "0.0.0.0");
    EXPECT_EQ(profile.Value(kProfileNetMask), "255.0.0.0");
}

TEST_F(SettingsRepair, AnAddressServesOnlyWhenItIsOne) {
    names.names[0x0A000007u] = "werkbank";
    struct Case {
        const char* text;
        Ipv4Value address;
    };
    const Case cases[] = {{"", 0},
                          {"0.0.0.0", 0},
                          {"10.1", 0},
                          {"10.0.0.7", 0x0A000007u},
                          {"werkbank", 0x0A000007u},  // resolved whatever the switch says
                          {"unbekannt", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UsableLocalAddress(c.text), c.address);
        EXPECT_FALSE(NameResolution());
    }
}

TEST_F(SettingsRepair, ValidValuesStayAsTheyAre) {
    profile.Set("0.0.0.0", "255.255.255.0", "/opt/velmond/fw", "1");
    const AppSettings settings = LoadSettings(profile, Interfaces({}));
    EXPECT_EQ(settings.localAddress, 0u);
    EXPECT_EQ(settings.netmask, 0xFFFFFF00u);
    EXPECT_TRUE(settings.nameResolve);
    EXPECT_TRUE(NameResolution());
    EXPECT_EQ(settings.firmwareDirectory, "/opt/velmond/fw");
    EXPECT_EQ(profile.writes, 0);  // nothing written
    EXPECT_EQ(names.forward, 0);   // the host name was not needed
}

// The stored name is resolved for localAddress but written back unchanged. The stored "0" still
// leaves resolution off.
TEST_F(SettingsRepair, AHostNameIsKeptAndResolvedEvenWithResolutionOff) {
    names.names[0x0A000007u] = "werkbank";
    profile.Set("werkbank", "255.0.0.0", "/fw", "0");
    const AppSettings settings = LoadSettings(profile, Interfaces({}));
    EXPECT_EQ(settings.localAddress, 0x0A000007u);
    EXPECT_FALSE(settings.nameResolve);
    EXPECT_FALSE(NameResolution());
    EXPECT_EQ(profile.Value(kProfileIpAddress), "werkbank");
}

// Each case starts from a valid profile and spoils one key. An invalid switch becomes "0", an
// invalid address becomes eth0's address through the route, and an invalid mask becomes eth0's
// mask. The firmware path is never touched.
TEST_F(SettingsRepair, InvalidValuesAreRepairedAndWrittenBack) {
    struct Case {
        const char* key;
        const char* stored;
        const char* repaired;
    };
    const Case cases[] = {
        {kProfileNameResolve, "5", "0"},
        {kProfileNameResolve, "-1", "0"},
        {kProfileNameResolve, "ja", "0"},
        {kProfileIpAddress, "10.1", "192.168.1.2"},  // short forms are no address text
        {kProfileIpAddress, "unbekannt", "192.168.1.2"},
        {kProfileNetMask, "255.255.255", "255.255.255.0"},
        {kProfileNetMask, "werkbank", "255.255.255.0"},  // no names for a mask
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
        // The name is set again on every pass, so "werkbank" is available to each case. It must
        // still be refused as a mask.
        names.names[0x0A000007u] = "werkbank";
        profile.Set("192.168.1.2", "255.255.255.0", "/fw", "0");
        profile.values[c.key] = c.stored;
        LoadSettings(profile, Interfaces({kLo, {"eth0", 0xC0A80102u, 0xFFFFFF00u}}), RouteFrom(0xC0A80102u));
        EXPECT_EQ(profile.Value(c.key), c.repaired);
        EXPECT_EQ(profile.Value(kProfileFirmwarePath), "/fw");
    }
}

TEST_F(SettingsRepair, NetmaskComesFromTheInterfaceCarryingTheLocalAddress) {
    HostIs(0xAC100102u);  // no longer asked: its class default would be 255.255.0.0
    const auto interfaces = Interfaces(
        {{"lo", 0x7F000001u, 0xFF000000u}, {"eth0", 0xC0A80102u, 0xFFFFFF00u}, {"eth1", 0x0A000001u, 0xFFFFF000u}});
    EXPECT_EQ(DiscoverNetmask(0x0A000001u, interfaces), 0xFFFFF000u);
    EXPECT_EQ(DiscoverNetmask(0xC0A80102u, interfaces), 0xFFFFFF00u);
    EXPECT_EQ(DiscoverNetmask(0x7F000101u, interfaces), 0xFF000000u);  // 127.0.1.1 lies on lo
    EXPECT_EQ(DiscoverNetmask(0xAC100202u, interfaces), 0xFFFF0000u);  // none: the address's class default
    // An address of 0 falls to the class default, class A.
    EXPECT_EQ(DiscoverNetmask(0, interfaces), 0xFF000000u);
    EXPECT_EQ(names.forward, 0);

    // Class boundaries: 0x7FFFFFFF is the last class A address and 0x80000000 the first class B.
    // 0xBFFFFFFF is the last class B and 0xC0000000 the first class C. Everything tested above
    // that, 0xF0000001 included, gets a /24 mask.
    EXPECT_EQ(ClassDefaultNetmask(0x7FFFFFFFu), 0xFF000000u);
    EXPECT_EQ(ClassDefaultNetmask(0x80000000u), 0xFFFF0000u);
    EXPECT_EQ(ClassDefaultNetmask(0xBFFFFFFFu), 0xFFFF0000u);
    EXPECT_EQ(ClassDefaultNetmask(0xC0000000u), 0xFFFFFF00u);
    EXPECT_EQ(ClassDefaultNetmask(0xF0000001u), 0xFFFFFF00u);
}

TEST_F(SettingsRepair, OwnHostAddressUsesTheNameServiceWhateverTheSwitch) {
    HostIs(0x0A010203u);
    SetNameResolution(false);
    // The host name is looked up although the switch is off, and the next line shows the switch
    // stays off.
    EXPECT_EQ(OwnHostAddress(), 0x0A010203u);
    EXPECT_FALSE(NameResolution());
    names.names.clear();
    // The service is installed again after its table is cleared, so the second lookup starts
    // afresh against the empty table.
    UseNameService(&names);
    EXPECT_EQ(OwnHostAddress(), 0u);
}

TEST_F(SettingsRepair, TheSystemInterfacesIncludeLoopback) {
    bool loopback = false;
    for (const NetworkInterface& entry : SystemNetworkInterfaces())
        if (entry.address == 0x7F000001u) loopback = entry.netmask != 0;
    EXPECT_TRUE(loopback);
}

TEST(Profile, PathHonoursKaldexProfileAndXdg) {
    // The value is copied at once, because a later setenv may overwrite the text getenv pointed
    // to.
    const char* saved = std::getenv("KALDEX_PROFILE");
    const std::string keep = saved ? saved : "";
    setenv("KALDEX_PROFILE", "/tmp/demo/kaldex.ini", 1);
    EXPECT_EQ(DefaultProfilePath(), "/tmp/demo/kaldex.ini");
    unsetenv("KALDEX_PROFILE");
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string keepXdg = xdg ? xdg : "";
    setenv("XDG_CONFIG_HOME", "/tmp/xdg", 1);
    EXPECT_EQ(DefaultProfilePath(), "/tmp/xdg/kaldex.ini");
    setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
    // A relative XDG_CONFIG_HOME is skipped, and the path falls back to HOME's .config.
    EXPECT_EQ(DefaultProfilePath(), std::string(std::getenv("HOME")) + "/.config/kaldex.ini");
    // Both variables are restored to what they were, or unset if they were absent, so other tests
    // see the caller's environment.
    if (xdg)
        setenv("XDG_CONFIG_HOME", keepXdg.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    if (saved) setenv("KALDEX_PROFILE", keep.c_str(), 1);
}

}  // namespace
}  // namespace kaldex
