/*
 * Checks the configuration writer's text and file output. Fixture fills the test's target, route
 * and filter lists and router settings, and Text renders them through ConfigurationFileText. The
 * tests compare that text with a golden file, look for the firmware header line and the empty
 * file's fixed sections, and call ServiceText directly. The save tests call
 * WriteConfigurationFile, which returns 0 or an errno value, and check that a saved file replaces
 * the old one whole, keeps its mode and leaves no second file behind. Fixture adds a layer-2
 * protocol to the shared definitions, and TearDown resets them after each test.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

#include "config/config_file_writer.h"
#include "config/protocol_tables.h"
#include "config/service_text.h"
#include "config/text.h"
#include "config_file_support.h"

namespace kaldex {
namespace {

using test::AddRoute;
using test::AddTarget;
using test::FakeNetworkDatabase;
using test::ReadBytes;
using test::ScopedNetworkDatabase;
using test::TempDirectory;
using test::WriteBytes;

// The golden file sits in the directory given by the test data macro; GoldenFile compares both the
// rendered text and the saved file with it byte for byte.
const std::string kGoldenFile = std::string(KALDEX_TEST_DATA) + "/writer_golden.cfg";

// Builds one filter from a default-constructed entry: the four texts go into its text fields, then
// protocol, port and action are set and the entry is appended, so entries keep the order of the
// calls.
void AddFilter(FilterList& list, const char* sendMask, const char* sendMatch, const char* receiveMask,
               const char* receiveMatch, int protocol, int port, int action) {
    FilterEntry* f = CloneFilter(FilterEntry{});
    CopyText(f->sendMask, sendMask);
    CopyText(f->sendMatch, sendMatch);
    CopyText(f->receiveMask, receiveMask);
    CopyText(f->receiveMatch, receiveMatch);
    f->protocol = protocol;
    f->port = port;
    f->action = action;
    list.Append(f);
}

// Each test gets its own lists, settings and fake name database; the lists start empty, so a test
// that needs entries calls Fixture first.
class ConfigFileWriterTest : public ::testing::Test {
protected:
    // names_ is declared before database_, so it is fully built when database_ takes it; swapping
    // the two member declarations would hand database_ an object not yet constructed.
    ConfigFileWriterTest() : database_(names_) {}
    // Fixture adds a layer-2 protocol to the process-wide definitions; resetting them here keeps
    // it from reaching later tests.
    void TearDown() override { ResetProtocolTables(); }

    // A small configuration touching every kind of line.
    void Fixture() {
        // A copy of the built-in x75 definition with a new name and larger block, modulo and
        // window values. The fourth target names it, so it must be added before the targets, and
        // ASSERT_TRUE here leaves only Fixture, not the calling test.
        Layer2Protocol x75long = *Layer2Definitions().FindByName("x75");
        CopyText(x75long.name, "x75long");
        x75long.blocksize = 2048;
        x75long.modulo = 128;
        x75long.windowsize = 64;
        ASSERT_TRUE(Layer2Definitions().Add(x75long));

        CopyText(settings_.address, "192.168.10.1");
        CopyText(settings_.netmask, "255.255.255.0");
        CopyText(settings_.phoneNumber, "0301234567");
        CopyText(settings_.firmwareVersion, "2.11");
        settings_.dChannel = kDChannelDss1;
        settings_.lineType = kLineDialUp;

        // Arguments follow the file's columns: host, phone number, layer-2 and layer-3 protocol,
        // time, the M, B and C flags, sender and receiver password. The rows cover a long host
        // name, a layer-2 name the definitions lack, the added x75long and empty passwords.
        AddTarget(targets_, "10.0.0.2", "0401111", "x75", "null", 20, 0, 1, 0, "nora/pilz", "nora/pilz");
        AddTarget(targets_, "far-away-gateway.example.org", "0891234s", "ppp", "ppp", 70, 1, 0, 1, "", "in/secret");
        AddTarget(targets_, "10.0.0.3", "0402222", "undefined", "null", 30, 0, 0, 0, "", "");
        AddTarget(targets_, "10.0.0.4", "1", "x75long", "t70nl", 0, 0, 0, 0, "user/", "");

        // Netmask, match and gateway; the last route matches a host name rather than an address.
        AddRoute(routes_, "255.255.255.0", "10.1.0.0", "10.0.0.2");
        AddRoute(routes_, "0.0.0.0", "0.0.0.0", "far-away-gateway.example.org");
        AddRoute(routes_, "255.255.255.255", "host.example.org", "10.0.0.4");

        // Send mask and match, receive mask and match, protocol, port and action. The protocol and
        // port pairs reach ServiceText's cases: a TCP-only name, a UDP-only name, a name shared by
        // both, an unnamed port and ICMP.
        AddFilter(filters_, "0.0.0.0", "0.0.0.0", "255.255.255.0", "10.1.0.0", 6, 21, 1);
        AddFilter(filters_, "255.255.255.255", "10.0.0.9", "0.0.0.0", "0.0.0.0", 17, 53, 0);
        AddFilter(filters_, "255.255.0.0", "10.2.0.0", "0.0.0.0", "0.0.0.0", 6, 8080, 1);
        AddFilter(filters_, "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", 17, 123, 1);
        AddFilter(filters_, "255.0.0.0", "10.0.0.0", "255.0.0.0", "10.0.0.0", 0, 0, 0);
        AddFilter(filters_, "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", 1, 0, 0);
        // The default reject entry goes last, after the six specific filters.
        filters_.Append(CloneFilter(DefaultRejectFilter()));
    }

    // Renders the current lists and settings on each call, so a test may change settings_ between
    // calls.
    std::string Text() const { return ConfigurationFileText(targets_, routes_, filters_, settings_); }

    // Fake service table that ServiceText consults; ServiceTexts adds an entry to it to change the
    // output.
    FakeNetworkDatabase names_;
    ScopedNetworkDatabase database_;
    RouterSettings settings_{};
    TargetList targets_ = MakeTargetList();
    RouteList routes_ = MakeRouteList();
    FilterList filters_ = MakeFilterList();
};

TEST_F(ConfigFileWriterTest, GoldenFile) {
    Fixture();
    const std::string golden = ReadBytes(kGoldenFile);
    // An empty read means the golden file is missing or empty, and the streamed path names it.
    ASSERT_FALSE(golden.empty()) << kGoldenFile;
    EXPECT_EQ(Text(), golden);

    TempDirectory dir;
    const std::string path = dir.File("router.cfg");
    // 0 means success; the other save tests check the errno values returned on failure.
    ASSERT_EQ(WriteConfigurationFile(path, targets_, routes_, filters_, settings_), 0);
    EXPECT_EQ(ReadBytes(path), golden);
}

TEST_F(ConfigFileWriterTest, FirmwareLine) {
    struct Case {
        const char* version;
        std::uint8_t lineType;
        std::uint8_t dChannel;
        const char* line;  // nullptr: no firmware line
    };
    // An empty version gives '? / ?' whatever the D channel is. The line type is added only for
    // the digital types, the not-logged-in D channel prints as DSS1, and line type 4 is none of
    // the named ones and drops the whole line.
    const Case cases[] = {
        {"", kLineFVS01, kDChannelDss1, "# Firmware                : ? / ?\n"},
        {"2.11", kLineDialUp, kDChannelDss1, "# Firmware                : 2.11 / DSS1\n"},
        {"2.11", kLineDialUp, kDChannel1TR6, "# Firmware                : 2.11 / 1TR6\n"},
        {"2.11", kLineFV64S, kDChannelDss1, "# Firmware                : 2.11 / DSS1 / Digital FV64S\n"},
        {"2.11", kLineFVS01, kDChannel1TR6, "# Firmware                : 2.11 / 1TR6 / Digital FVS01\n"},
        {"2.11", kLineFVS02, kDChannelNotLoggedIn, "# Firmware                : 2.11 / DSS1 / Digital FVS02\n"},
        {"2.11", 4, kDChannelDss1, nullptr},
    };
    // With the settings reset the phone number is empty, so the line before the firmware line ends
    // right after the colon.
    const std::string before = "# Router Telephone Number : \n";
    for (const Case& c : cases) {
        // lineType is an 8-bit integer; std::to_string promotes it and prints it as a number, not
        // as a character.
        SCOPED_TRACE(c.version + std::string("/") + std::to_string(c.lineType));
        settings_ = RouterSettings{};
        CopyText(settings_.firmwareVersion, c.version);
        settings_.lineType = c.lineType;
        settings_.dChannel = c.dChannel;
        // Searching for the phone line, the optional firmware line and the closing '#' line as one
        // string proves nothing sits between them. For line type 4, the phone line must be
        // followed directly by the closing line.
        const std::string expected = before + (c.line != nullptr ? c.line : "") + "#\n\n";
        EXPECT_NE(Text().find(expected), std::string::npos) << Text().substr(0, 600);
    }
}

TEST_F(ConfigFileWriterTest, EmptyConfigurationHoldsOnlyCommentsAndTheDefault) {
    // The list starts empty; this adds the default entry, which the tail's last line shows as
    // accepting all services.
    EnsureDefaultFilter(filters_);
    const std::string text = Text();
    const std::string tail =
        "Line_Targets:\n\n"
        "# M = Only Manual   B = B-Chanal Bundling   C = Compression  (1 = On / 0 = Off)\n"
        "#\n#Example:\n"
        "#124.50.16.101       062144770            x75         null        20    0 1 0 "
        "nora/pilz                      nora/pilz                     \n#\n"
        "#Hostname            Phone Number         Proto2      Proto3      Time  M B C "
        "Sender Password                Receiver Password             \n"
        "\n\nRouting_Data:\n"
        "\n#Example:\n"
        "#255.255.255.0  124.50.16.0     124.50.16.101       \n"
        "#\n#Netmask        Match           Gateway             \n"
        "\n\nFilter_Data:\n\n"
        "# Action = 1 -> accept          Action = 0 -> reject\n#\n"
        "#Example:\n"
        "#0.0.0.0        0.0.0.0         255.255.255.0   124.50.16.0     ftp        0\n#\n"
        "#Send Netmask   Send Match      Receive Netmask Receive Match   Service    Action\n"
        "\n# The Following Entry is the Default for all other Connections.\n"
        "# Please change only the Action Field.\n\n"
        "0.0.0.0         0.0.0.0         0.0.0.0         0.0.0.0         all          1\n";
    // Guards substr, which would throw if the text were shorter than the expected tail.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // The listing names the built-ins, hdlc with its block size and zeros.
    EXPECT_NE(text.find("# x75          | base=x75 blocksize=1500 addr_a=3 addr_b=1 modulo=8 windowsize=7\n"
                        "# hdlc         | base=hdlc blocksize=1500 addr_a=0 addr_b=0 modulo=0 windowsize=0\n"
                        "# ppp          | base=ppp\n#\n\nLine_Targets:"),
              std::string::npos);
}

// A service name is printed only when the fake database has it for the given transport alone;
// otherwise the text is port/transport, and the third argument is the text for protocol 0.
TEST_F(ConfigFileWriterTest, ServiceTexts) {
    struct Case {
        std::int32_t protocol, port;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, "all"},        {6, 21, "ftp"},                // named for TCP only
        {17, 123, "ntp"},                                    // named for UDP only
        {17, 53, "53/udp"},                                  // the name exists for both transports
        {6, 53, "53/tcp"},    {6, 8080, "8080/tcp"},         // no name
        {1, 0, "0/icmp"},     {6, 65536 + 21, "65557/tcp"},  // never the name of the truncated port
        {99, 8080, "8080/?"},                                // protocol without a name
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ServiceText(c.protocol, c.port, "all"), c.text) << c.protocol << "/" << c.port;
    }
    EXPECT_EQ(ServiceText(0, 0, "Alle"), "Alle");

    // Adding ftp for UDP gives port 21 a name on both transports, so TCP port 21 falls back to its
    // number, as 53 does.
    names_.services.push_back({"ftp", 21, "udp"});
    EXPECT_EQ(ServiceText(6, 21, "all"), "21/tcp");
}

// --- writing through a temporary file ---------------------------------------

TEST_F(ConfigFileWriterTest, SaveReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    Fixture();
    TempDirectory dir;
    const std::string path = dir.File("router.cfg");
    // Starting with other bytes and mode 0640 lets the test see both the replaced content and the
    // kept permissions.
    WriteBytes(path, "previous\n");
    ::chmod(path.c_str(), 0640);
    ASSERT_EQ(WriteConfigurationFile(path, targets_, routes_, filters_, settings_), 0);
    EXPECT_EQ(ReadBytes(path), Text());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);  // a replaced file keeps its permissions
    // One entry left in the directory: the file used while writing is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

TEST_F(ConfigFileWriterTest, SaveIntoAMissingDirectoryFailsWithItsError) {
    Fixture();
    TempDirectory dir;
    const std::string path = dir.File("gone/router.cfg");
    // The errno of the failed open comes back unchanged, and no file is created.
    EXPECT_EQ(WriteConfigurationFile(path, targets_, routes_, filters_, settings_), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A write that fails half way (the file size limit stands in for a full
// disk) keeps the previous file and leaves nothing behind.
TEST_F(ConfigFileWriterTest, FailedSaveKeepsThePreviousFile) {
    Fixture();
    TempDirectory dir;
    const std::string path = dir.File("router.cfg");
    WriteBytes(path, "previous\n");

    // The soft file-size limit drops to 1000 bytes and SIGXFSZ is ignored, so a write past the
    // limit fails with EFBIG instead of ending the process. Both are restored before any
    // expectation runs.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 1000;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int error = WriteConfigurationFile(path, targets_, routes_, filters_, settings_);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    // EFBIG comes back from the writer, the old content stays in place and no file from writing is
    // left.
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(ReadBytes(path), "previous\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace kaldex
