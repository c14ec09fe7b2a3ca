// The texts of the monitoring windows: a B channel of the status window,
// the accounting report and the router overview, compared exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "config/record_list.h"
#include "config/text.h"
#include "session/monitor_texts.h"

namespace kaldex {
namespace {

// The windows' German texts.
const std::string kFree = "Frei";
// The status window puts one of these state words before the channel's detail code.
const std::string kDialling = "Im Aufbau";
const std::string kConnected = "Verbunden";
const std::string kClearing = "Im Abbau";

// Fills every field with a non-zero value so a free state can be seen to blank them; incoming
// packets hold the largest 32-bit value to check they are shown unsigned.
ChannelStatus Channel(int state, int detail) {
    ChannelStatus c;
    c.state = state;
    c.detail = detail;
    c.partner = "10.0.0.2";
    c.phoneNumber = "1234";
    c.duration = 61;
    c.chargeUnits = 3;
    c.outgoingPackets = 100;
    c.incomingPackets = 0xFFFFFFFFu;
    return c;
}

TEST(MonitorTexts, ChannelStatesAndWhatAFreeChannelShows) {
    struct Case {
        int state;
        std::string status;
        bool free;
        bool connected;
    };
    // States 0, 6 and above count as free, 1 and 2 as dialling, 3 as connected, 4 and 5 as
    // clearing; only 3 is connected. The detail 0x1F is printed as four upper-case hex digits in
    // parentheses.
    const Case cases[] = {
        {0, kFree + " (001F)", true, false},      {1, kDialling + " (001F)", false, false},
        {2, kDialling + " (001F)", false, false}, {3, kConnected + " (001F)", false, true},
        {4, kClearing + " (001F)", false, false}, {5, kClearing + " (001F)", false, false},
        {6, kFree + " (001F)", true, false},      {9, kFree + " (001F)", true, false},
        {255, kFree + " (001F)", true, false},
    };
    for (const Case& c : cases) {
        const ChannelView view = ViewOfChannel(Channel(c.state, 0x1F));
        EXPECT_EQ(view.status, c.status) << c.state;
        EXPECT_EQ(view.free, c.free) << c.state;
        EXPECT_EQ(view.connected, c.connected) << c.state;
        if (c.free) {
            EXPECT_EQ(view.partnerNumber, "---");
            EXPECT_EQ(view.partnerAddress, "---");
            // A free channel shows dashes and zero counters whatever the status carries; summing
            // the four counters checks all of them at once.
            EXPECT_EQ(view.duration + view.chargeUnits + view.packetsIn + view.packetsOut, 0u);
        } else {
            EXPECT_EQ(view.partnerNumber, "1234");
            EXPECT_EQ(view.partnerAddress, "10.0.0.2");
            EXPECT_EQ(view.duration, 61u);
            EXPECT_EQ(view.chargeUnits, 3u);
            EXPECT_EQ(view.packetsOut, 100u);
            EXPECT_EQ(view.packetsIn, 0xFFFFFFFFu);
        }
    }
    // A detail that needs all four hex digits is printed as is, so 0xBEEF becomes BEEF.
    EXPECT_EQ(ViewOfChannel(Channel(4, 0xBEEF)).status, kClearing + " (BEEF)");
    // A phone number in the 8-bit character set comes out as UTF-8.
    ChannelStatus latin = Channel(3, 0);
    // The single byte 0xE4 must come out as the two UTF-8 bytes of U+00E4.
    latin.phoneNumber = "Z\xE4hler";
    EXPECT_EQ(ViewOfChannel(latin).partnerNumber, "Z\u00e4hler");
}

TEST(MonitorTexts, DiallingNeedsAFreeChannel) {
    LineStatus s;
    // Dialling is allowed when at least one channel is in a free state; in {3,3}, {1,2} and {4,5}
    // both channels are busy.
    const std::pair<int, int> cases[] = {{0, 3}, {3, 0}, {9, 3}, {3, 3}, {1, 2}, {4, 5}};
    const bool expected[] = {true, true, true, false, false, false};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        s.channel[0].state = cases[i].first;
        s.channel[1].state = cases[i].second;
        EXPECT_EQ(MayDial(s), expected[i]) << cases[i].first << "/" << cases[i].second;
    }
}

// The targets member is built when the fixture is constructed, before SetUp runs, so it relies on
// the lists already being initialised in main.
class AccountingReportTest : public ::testing::Test {
protected:
    void SetUp() override { InitialiseRecordLists(); }
    // The seven counters are copied in the order listed in the test, and the list takes the cloned
    // record.
    void Add(const char* host, const char* phone, std::array<std::uint32_t, 7> counters) {
        ConnectionTarget t{};
        CopyText(t.hostName, host);
        CopyText(t.phoneNumber, phone);
        std::copy(counters.begin(), counters.end(), t.accounting);
        targets.Append(CloneTarget(t));
    }
    TargetList targets = MakeTargetList();
};

TEST_F(AccountingReportTest, OneBlockPerTargetWithTheCountersUnsigned) {
    // An empty list gives an empty report, with no header.
    EXPECT_EQ(AccountingReport(targets), "");
    // Charge units, calls out, calls in, packets out, packets in, bytes out, bytes in.
    Add("10.2.0.1", "0421556677", {7, 2, 1, 40, 30, 5, 12});
    // Counters at and above 2^31 check unsigned printing; the byte 0xF6 in the host name checks
    // conversion to UTF-8 as "köln".
    Add("gw-k\xF6ln", "0221", {0x80000000u, 0, 0xFFFFFFFFu, 2147483647u, 0, 4000000000u, 2147483648u});
    // The report prints incoming before outgoing, while the counters are stored outgoing first;
    // for example, calls out 2 and in 1 read "eingehend: 1 ausgehend: 2".
    EXPECT_EQ(AccountingReport(targets),
              "Hostname:\t10.2.0.1\r\nTelefonnr.:\t0421556677\r\n\r\n"
              "Gespräche  eingehend: 1\tausgehend: 2\r\n"
              "Pakete eingehend: 30\tausgehend: 40\r\n"
              "Bytes eingehend: 12 \tausgehend: 5\r\n"
              "Gebühren: 7 Einheiten\r\n\r\n"
              "Hostname:\tgw-köln\r\nTelefonnr.:\t0221\r\n\r\n"
              "Gespräche  eingehend: 4294967295\tausgehend: 0\r\n"
              "Pakete eingehend: 0\tausgehend: 2147483647\r\n"
              "Bytes eingehend: 2147483648\tausgehend: 4000000000\r\n"
              "Gebühren: 2147483648 Einheiten\r\n\r\n");
}

// Builds a router that answered the status request; the hardware text is what a silent router is
// reported by in the overview.
RouterEntry Answered(const char* address, const char* firmware, int dChannel, int lineType) {
    RouterEntry e;
    e.addressText = address;
    e.hardwareText = "00-80-4a-12-34-56";
    e.statusReceived = true;
    e.firmwareVersion = firmware;
    e.dChannel = dChannel;
    e.lineType = lineType;
    return e;
}

TEST(OverviewTexts, FirmwarePartByLineType) {
    struct Case {
        const char* firmware;
        int dChannel;
        int lineType;
        const char* text;
    };
    // An empty firmware gives "? / ?" whatever the other fields hold. D channel 0 is named 1TR6
    // and any other value, 7 included, DSS1. Line type 0 adds nothing and types 1 to 3 have names.
    const Case cases[] = {
        {"", 1, 2, "? / ?"},
        {"4.12", 1, 0, "4.12 / DSS1"},
        {"3.07", 0, 0, "3.07 / 1TR6"},
        {"4.12", 7, 1, "4.12 / DSS1 / Digital FV64S"},
        {"155", 1, 2, "155 / DSS1 / Digital FVS01"},
        {"3.10", 0, 3, "3.10 / 1TR6 / Digital FVS02"},
        // A line type we have no name for is named by its number.
        {"4.20", 1, 4, "4.20 / DSS1 / Leitungstyp 4"},
        {"4.20", 0, 255, "4.20 / 1TR6 / Leitungstyp 255"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirmwarePart(Answered("10.0.0.5", c.firmware, c.dChannel, c.lineType)), c.text) << c.lineType;
}

TEST(OverviewTexts, ChannelTextByState) {
    const std::pair<int, std::string> cases[] = {
        {0, "Frei"},
        {1, "Im Aufbau -> 10.0.0.2 (1234)"},
        {2, "Im Aufbau -> 10.0.0.2 (1234)"},
        {3, "Verbunden -> 10.0.0.2 (1234)"},
        {4, "Im Abbau -> 10.0.0.2 (1234)"},
        {5, "Im Abbau -> 10.0.0.2 (1234)"},
        {6, "Frei"},
        {200, "Frei"},
    };
    // Free states (0, 6 and above) drop the partner; the other states append "-> address
    // (number)".
    for (const auto& [state, text] : cases) EXPECT_EQ(ChannelText({state, "10.0.0.2", "1234"}), text) << state;
}

TEST(OverviewTexts, AnsweringAndSilentRoutersInListOrder) {
    RouterList routers;
    EXPECT_EQ(OverviewText(routers), "");
    RouterEntry a = Answered("10.0.0.5", "155", 1, 2);
    a.channel[0] = {3, "10.0.0.2", "1234"};
    routers.Append(a);
    RouterEntry silent = Answered("10.0.0.6", "4.12", 1, 0);
    silent.statusReceived = false;
    routers.Append(silent);
    RouterEntry b = Answered("10.0.0.7", "", 0, 0);
    b.channel[1] = {1, "10.0.0.9", "0190"};
    routers.Append(b);
    // An answering router gets a block with host, firmware and both channels, closed by a blank
    // line. A silent one gets a single line with its hardware address and no blank line. List
    // order is kept.
    EXPECT_EQ(OverviewText(routers),
              "Hostname:\t10.0.0.5\r\nFirmware:\t155 / DSS1 / Digital FVS01\r\n"
              "Kanal 1: Verbunden -> 10.0.0.2 (1234)\r\nKanal 2: Frei\r\n\r\n"
              "Router 00-80-4a-12-34-56 antwortet nicht.\r\n"
              "Hostname:\t10.0.0.7\r\nFirmware:\t? / ?\r\n"
              "Kanal 1: Frei\r\nKanal 2: Im Aufbau -> 10.0.0.9 (0190)\r\n\r\n");
}

}  // namespace
}  // namespace kaldex
