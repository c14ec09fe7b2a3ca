// The firmware files of the firmware directory and what the router settings
// dialog decides from them: the versions by write time, names without
// regard to case, directories and unusable versions left out; the proposal
// for a router without an address, the line types offered, the firmware
// version that follows a line type, and the settings built on OK.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/firmware_files.h"
#include "config/text.h"
#include "session/router_settings_form.h"
#include "support/temp_directory.h"

namespace kaldex::test {
namespace {

namespace fs = std::filesystem;

// A file written `age` seconds before a fixed point in time.
void WriteFile(const TempDirectory& dir, const std::string& name, int age) {
    std::ofstream(dir.File(name)) << name;
    static const fs::file_time_type now = fs::file_time_type::clock::now();
    fs::last_write_time(dir.File(name), now - std::chrono::seconds(age));
}

std::vector<std::string> Versions(const std::string& directory, int dChannel) {
    std::vector<std::string> versions;
    for (const FirmwareFile& f : FindFirmwareFiles(directory, dChannel)) versions.push_back(f.version);
    return versions;
}

TEST(FirmwareFiles, NewestFirstWithoutRegardToCaseAndOnlyUsableFiles) {
    TempDirectory dir;
    // Written in the order 150, 153, 152.
    WriteFile(dir, "fw_dss1.150", 30);
    WriteFile(dir, "fw_dss1.153", 20);
    WriteFile(dir, "fw_dss1.152", 10);
    WriteFile(dir, "FW_1TR6.3.07", 5);
    WriteFile(dir, "fw_1tr6.3.10", 40);
    WriteFile(dir, "fw_dss1.1234567890", 1);  // ten characters: would be cut into 123456789
    WriteFile(dir, "fw_dss1.", 1);            // no version at all
    WriteFile(dir, "fw_dss1", 1);
    WriteFile(dir, "xfw_dss1.160", 1);
    fs::create_directory(dir.File("fw_dss1.999"));

    EXPECT_EQ(Versions(dir.Path(), kDChannelDss1), (std::vector<std::string>{"152", "153", "150"}));
    EXPECT_EQ(NewestFirmwareVersion(dir.Path(), kDChannelDss1), "152");
    EXPECT_EQ(Versions(dir.Path(), kDChannel1TR6), (std::vector<std::string>{"3.07", "3.10"}));
    EXPECT_EQ(FindFirmwareFiles(dir.Path(), kDChannel1TR6).front().fileName, "FW_1TR6.3.07");
    EXPECT_TRUE(Versions(dir.Path(), 2).empty());
    EXPECT_EQ(NewestFirmwareVersion(dir.Path(), kDChannelNotLoggedIn), "");
    EXPECT_TRUE(Versions(dir.File("missing"), kDChannelDss1).empty());

    // The download loads the file the lookup offered.
    EXPECT_EQ(FirmwareImagePath(dir.Path(), false, "3.07"), dir.File("FW_1TR6.3.07"));
    EXPECT_EQ(FirmwareImagePath(dir.Path(), true, "152"), dir.File("fw_dss1.152"));
    EXPECT_EQ(FirmwareImagePath(dir.Path(), true, "4.00"), dir.File("fw_dss1.4.00"));  // missing: refused by the loader
    EXPECT_EQ(FirmwareImagePath(dir.Path(), true, "../x"), "");
    EXPECT_EQ(FirmwareImagePath(dir.Path(), true, ""), "");
}

Ipv4Value Workstation() { return 0xC0A80111u; }  // 192.168.1.17

class RouterSettingsFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        app.localAddress = Workstation();
        app.netmask = 0xFFFFFF00u;
        app.firmwareDirectory = dir.Path();
    }
    // A router logged in through the protocol.
    RouterSettings Router(std::uint8_t dChannel, std::uint8_t lineType, const char* version) const {
        RouterSettings s{};
        CopyText(s.address, "192.168.1.254");
        CopyText(s.netmask, "255.255.255.0");
        CopyText(s.phoneNumber, "0301234567");
        s.dChannel = dChannel;
        s.lineType = lineType;
        CopyText(s.firmwareVersion, version);
        CopyText(s.password, "geheim");
        return s;
    }
    // Opened without a log-in exchange.
    static RouterSettings Blank() {
        RouterSettings s{};
        s.dChannel = kDChannelNotLoggedIn;
        return s;
    }
    RouterSettingsForm Form(const RouterSettings& current) const {
        return RouterSettingsForm(current, app, &Workstation);
    }
    static std::vector<std::string> Names(const RouterSettingsForm& form) {
        std::vector<std::string> names;
        for (OperatingMode mode : form.ListedLineTypes()) names.emplace_back(OperatingModeName(mode));
        return names;
    }

    TempDirectory dir;
    AppSettings app;
};

TEST_F(RouterSettingsFormTest, ARouterWithoutAddressGetsAProposal) {
    WriteFile(dir, "fw_dss1.4.12", 20);
    WriteFile(dir, "fw_dss1.4.20", 10);
    const RouterSettingsForm form = Form(Blank());
    EXPECT_FALSE(form.LoggedIn());
    EXPECT_EQ(form.address, "192.168.1.254");
    EXPECT_EQ(form.netmask, "255.255.255.0");
    EXPECT_EQ(form.LineType(), OperatingMode::kDss1);
    EXPECT_EQ(form.firmwareVersion, "4.20");
    EXPECT_TRUE(form.OkEnabled());
    for (int row = 2; row < kLineTypeCount; ++row) EXPECT_EQ(form.Table()[row].firmwareProtocol, kDChannelDss1);

    // With 1TR6 firmware only, 1TR6 is proposed; a leased line then has no firmware.
    TempDirectory only1tr6;
    app.firmwareDirectory = only1tr6.Path();
    WriteFile(only1tr6, "fw_1tr6.3.10", 10);
    RouterSettingsForm tr6 = Form(Blank());
    EXPECT_EQ(tr6.LineType(), OperatingMode::k1TR6);
    EXPECT_EQ(tr6.firmwareVersion, "3.10");
    tr6.SelectLineType(OperatingMode::kFV64S);
    EXPECT_EQ(tr6.firmwareVersion, "");
    EXPECT_FALSE(tr6.OkEnabled());
}

TEST_F(RouterSettingsFormTest, TheLineTypesOfferedFollowTheFirmwareFiles) {
    struct Case {
        std::vector<const char*> files;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {{}, {}},
        {{"fw_dss1.4.12"}, {"DSS1", "Digital FV64S", "Digital FVS01", "Digital FVS02"}},
        {{"fw_1tr6.3.07"}, {"1TR6", "Digital FV64S", "Digital FVS01", "Digital FVS02"}},
        {{"fw_1tr6.3.07", "fw_dss1.4.12"}, {"1TR6", "DSS1", "Digital FV64S", "Digital FVS01", "Digital FVS02"}},
    };
    for (const Case& c : cases) {
        TempDirectory files;
        app.firmwareDirectory = files.Path();
        for (const char* f : c.files) WriteFile(files, f, 1);
        const RouterSettingsForm form = Form(Router(kDChannelDss1, kLineDialUp, "4.12"));
        SCOPED_TRACE(c.files.size());
        EXPECT_EQ(Names(form), c.listed);
        EXPECT_EQ(form.FirmwareAvailable(), !c.listed.empty());
        int index = 0;
        for (const LineTypeRow& row : form.Table()) EXPECT_EQ(row.listIndex, row.selectable ? index++ : -1);
    }
}

TEST_F(RouterSettingsFormTest, AnotherDChannelProtocolMeansOtherFirmware) {
    WriteFile(dir, "fw_dss1.4.12", 40);
    WriteFile(dir, "fw_dss1.4.20", 30);
    WriteFile(dir, "fw_1tr6.3.07", 20);
    WriteFile(dir, "fw_1tr6.3.10", 10);
    RouterSettingsForm form = Form(Router(kDChannelDss1, kLineDialUp, "4.12"));
    EXPECT_EQ(form.LineType(), OperatingMode::kDss1);
    form.SelectLineType(OperatingMode::k1TR6);
    EXPECT_EQ(form.firmwareVersion, "3.10");
    form.SelectLineType(OperatingMode::kDss1);
    EXPECT_EQ(form.firmwareVersion, "4.12");  // the router's own, not the newest
    form.SelectLineType(OperatingMode::kFVS01);
    EXPECT_EQ(form.firmwareVersion, "4.12");
    EXPECT_EQ(form.FirmwareProtocol(), kDChannelDss1);

    // A 1TR6 router on a leased line: its leased rows run 1TR6 firmware.
    const RouterSettingsForm leased = Form(Router(kDChannel1TR6, kLineFVS02, "3.07"));
    EXPECT_EQ(leased.LineType(), OperatingMode::kFVS02);
    EXPECT_EQ(leased.FirmwareProtocol(), kDChannel1TR6);
}

TEST_F(RouterSettingsFormTest, TheSettingsBuiltOnOk) {
    WriteFile(dir, "fw_dss1.4.12", 10);
    const RouterSettings current = Router(kDChannelDss1, kLineDialUp, "4.12");

    struct Case {
        OperatingMode mode;
        std::uint8_t dChannel;
        std::uint8_t lineType;
    };
    const Case cases[] = {
        {OperatingMode::kDss1, kDChannelDss1, kLineDialUp},
        {OperatingMode::kFV64S, kDChannelDss1, kLineFV64S},
        {OperatingMode::kFVS01, kDChannelDss1, kLineFVS01},
        {OperatingMode::kFVS02, kDChannelDss1, kLineFVS02},
    };
    for (const Case& c : cases) {
        RouterSettingsForm form = Form(current);
        form.SelectLineType(c.mode);
        const RouterSettings next = form.Result(PendingAccess{});
        EXPECT_EQ(next.dChannel, c.dChannel);
        EXPECT_EQ(next.lineType, c.lineType);
    }

    // Without a new password the router keeps its own: a netmask change is
    // only that, and never takes the router's password away.
    RouterSettingsForm form = Form(current);
    form.netmask = "255.255.0.0";
    RouterSettings next = form.Result(PendingAccess{});
    EXPECT_EQ(TextOf(next.password), "geheim");
    EXPECT_EQ(ClassifySettingsChange(current, next), SettingsChange::Address);
    next = form.Result(PendingAccess{std::string("neu"), true});
    EXPECT_EQ(TextOf(next.password), "neu");
    EXPECT_EQ(next.exclusive, 1);
    EXPECT_EQ(ClassifySettingsChange(current, next), SettingsChange::AccessAndAddress);
    // A password set to nothing is a choice, too.
    EXPECT_EQ(TextOf(form.Result(PendingAccess{std::string(), false}).password), "");
}

TEST_F(RouterSettingsFormTest, WithoutFirmwareTheRouterKeepsItsLineType) {
    // No firmware file at all: no line type to choose, and a netmask change
    // of a 1TR6 router must not turn into a firmware download.
    RouterSettingsForm form = Form(Router(kDChannel1TR6, kLineDialUp, "3.07"));
    EXPECT_FALSE(form.FirmwareAvailable());
    EXPECT_TRUE(form.ListedLineTypes().empty());
    EXPECT_TRUE(form.OkEnabled());
    form.netmask = "255.255.0.0";
    EXPECT_EQ(ClassifySettingsChange(Router(kDChannel1TR6, kLineDialUp, "3.07"), form.Result(PendingAccess{})),
              SettingsChange::Address);

    // A router without an address then runs DSS1 dial-up, with no version to load.
    const RouterSettingsForm blank = Form(Blank());
    EXPECT_EQ(blank.LineType(), OperatingMode::kDss1);
    EXPECT_EQ(blank.firmwareVersion, "");
    EXPECT_FALSE(blank.OkEnabled());
}

TEST_F(RouterSettingsFormTest, LocalNetworkAndUsableAddress) {
    RouterSettingsForm form = Form(Router(kDChannelDss1, kLineDialUp, "4.12"));
    form.address = "10.0.0.1";
    EXPECT_FALSE(form.InLocalNetwork(app));
    form.address = "192.168.1.50";
    EXPECT_TRUE(form.InLocalNetwork(app));
    form.netmask = "255.0.0.0";
    form.address = "192.7.7.7";
    EXPECT_TRUE(form.InLocalNetwork(app));

    for (const char* usable : {"192.168.1.254", "10.0.0.1"}) EXPECT_TRUE(IsUsableRouterAddress(usable)) << usable;
    for (const char* unusable : {"0.0.0.0", "255.255.255.255", "", "1.2.3"})
        EXPECT_FALSE(IsUsableRouterAddress(unusable)) << unusable;
}

}  // namespace
}  // namespace kaldex::test
