// Settings repair over a plain key/value store: missing and invalid values
// are repaired from the workstation's network configuration and written back,
// valid ones stay; the netmask comes from the interface that carries the
// local address.

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "session/app_settings.h"
#include "support/fake_names.h"

namespace kaldex {
namespace {

// The profile as a map, counting what is written.
class MapStore final : public SettingsStore {
public:
    std::optional<std::string> Read(std::string_view key) const override {
        const auto it = values.find(std::string(key));
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    void Write(std::string_view key, std::string_view value) override {
        values[std::string(key)] = value;
        ++writes;
    }
    // The text under the key, empty when missing.
    std::string Value(const char* key) const { return Read(key).value_or(""); }
    void Set(const char* ip, const char* mask, const char* firmware, const char* resolve) {
        values = {{kProfileIpAddress, ip},
                  {kProfileNetMask, mask},
                  {kProfileFirmwarePath, firmware},
                  {kProfileNameResolve, resolve}};
    }

    std::map<std::string, std::string> values;
    int writes = 0;
};

std::string HostName() {
    char name[257] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// This host's name answered by a table instead of the system's resolver.
class SettingsRepair : public ::testing::Test {
protected:
    void SetUp() override {
        UseNameService(&names);
        SetNameResolution(false);
    }
    void TearDown() override {
        SetNameResolution(false);
        UseNameService(nullptr);
    }
    void HostIs(Ipv4Value address) { names.names[address] = HostName(); }
    static InterfaceSource Interfaces(std::vector<NetworkInterface> list) {
        return [list] { return list; };
    }

    test::FakeNameService names;
    MapStore profile;
};

TEST_F(SettingsRepair, HostNameOnLoopbackGivesTheLanInterfaceAddress) {
    HostIs(0x7F000101u);  // 127.0.1.1, as Debian maps the host name
    const auto interfaces = Interfaces({{"lo", 0x7F000001u, 0xFF000000u}, {"eth0", 0xC0A80111u, 0xFFFFFF00u}});
    const AppSettings settings = LoadSettings(profile, interfaces);
    EXPECT_EQ(profile.Value(kProfileIpAddress), "192.168.1.17");
    EXPECT_EQ(profile.Value(kProfileNetMask), "255.255.255.0");
    EXPECT_EQ(settings.localAddress, 0xC0A80111u);
    // Only loopback: the host name's address stands.
    EXPECT_EQ(LanAddress(0x7F000101u, Interfaces({{"lo", 0x7F000001u, 0xFF000000u}})), 0x7F000101u);
}

TEST_F(SettingsRepair, WithoutAnInterfaceTheNetmaskIsTheClassDefault) {
    struct Case {
        Ipv4Value host;
        const char* mask;
    };
    const Case cases[] = {{0xAC100102u, "255.255.0.0"},    // 172.16.1.2
                          {0xC0A80102u, "255.255.255.0"},  // 192.168.1.2
                          {0x0A010203u, "255.0.0.0"}};     // 10.1.2.3
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        profile.values.clear();
        names.names.clear();
        UseNameService(&names);
        HostIs(c.host);
        const AppSettings settings = LoadSettings(profile, Interfaces({{"lo", 0x7F000001u, 0xFF000000u}}));
        EXPECT_EQ(profile.Value(kProfileNetMask), c.mask);
        EXPECT_EQ(settings.netmask, DottedValue(c.mask));
        EXPECT_EQ(profile.Value(kProfileIpAddress), FormatDotted(c.host));
    }
}

TEST_F(SettingsRepair, UnresolvableHostGivesNoAddressAndClassAMask) {
    const AppSettings settings = LoadSettings(profile, Interfaces({}));
    EXPECT_EQ(settings.localAddress, 0u);
    EXPECT_EQ(settings.netmask, 0xFF000000u);
    EXPECT_EQ(profile.Value(kProfileIpAddress), "0.0.0.0");
    EXPECT_EQ(profile.Value(kProfileNetMask), "255.0.0.0");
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

TEST_F(SettingsRepair, AHostNameIsKeptAndResolvedEvenWithResolutionOff) {
    names.names[0x0A000007u] = "werkbank";
    profile.Set("werkbank", "255.0.0.0", "/fw", "0");
    const AppSettings settings = LoadSettings(profile, Interfaces({}));
    EXPECT_EQ(settings.localAddress, 0x0A000007u);
    EXPECT_FALSE(settings.nameResolve);
    EXPECT_FALSE(NameResolution());
    EXPECT_EQ(profile.Value(kProfileIpAddress), "werkbank");
}

TEST_F(SettingsRepair, InvalidValuesAreRepairedAndWrittenBack) {
    HostIs(0xC0A80102u);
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
        names.names[0x0A000007u] = "werkbank";
        profile.Set("192.168.1.2", "255.255.255.0", "/fw", "0");
        profile.values[c.key] = c.stored;
        LoadSettings(profile, Interfaces({}));
        EXPECT_EQ(profile.Value(c.key), c.repaired);
        EXPECT_EQ(profile.Value(kProfileFirmwarePath), "/fw");
    }
}

TEST_F(SettingsRepair, NetmaskComesFromTheInterfaceCarryingTheLocalAddress) {
    HostIs(0xAC100102u);  // class default would be 255.255.0.0
    const auto interfaces = Interfaces(
        {{"lo", 0x7F000001u, 0xFF000000u}, {"eth0", 0xC0A80102u, 0xFFFFFF00u}, {"eth1", 0x0A000001u, 0xFFFFF000u}});
    EXPECT_EQ(DiscoverNetmask(0x0A000001u, interfaces), 0xFFFFF000u);
    EXPECT_EQ(DiscoverNetmask(0xC0A80102u, interfaces), 0xFFFFFF00u);
    EXPECT_EQ(DiscoverNetmask(0x7F000101u, interfaces), 0xFF000000u);  // 127.0.1.1 lies on lo
    EXPECT_EQ(DiscoverNetmask(0x0B000001u, interfaces), 0xFFFF0000u);  // none: class default
    EXPECT_EQ(DiscoverNetmask(0, interfaces), 0xFFFF0000u);

    EXPECT_EQ(ClassDefaultNetmask(0x7FFFFFFFu), 0xFF000000u);
    EXPECT_EQ(ClassDefaultNetmask(0x80000000u), 0xFFFF0000u);
    EXPECT_EQ(ClassDefaultNetmask(0xBFFFFFFFu), 0xFFFF0000u);
    EXPECT_EQ(ClassDefaultNetmask(0xC0000000u), 0xFFFFFF00u);
    EXPECT_EQ(ClassDefaultNetmask(0xF0000001u), 0xFFFFFF00u);
}

TEST_F(SettingsRepair, OwnHostAddressUsesTheNameServiceWhateverTheSwitch) {
    HostIs(0x0A010203u);
    SetNameResolution(false);
    EXPECT_EQ(OwnHostAddress(), 0x0A010203u);
    EXPECT_FALSE(NameResolution());
    names.names.clear();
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
    EXPECT_EQ(DefaultProfilePath(), std::string(std::getenv("HOME")) + "/.config/kaldex.ini");
    if (xdg)
        setenv("XDG_CONFIG_HOME", keepXdg.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    if (saved) setenv("KALDEX_PROFILE", keep.c_str(), 1);
}

}  // namespace
}  // namespace kaldex
