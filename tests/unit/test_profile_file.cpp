// The profile file read and written without Qt: values are bytes, lines
// the tool does not know survive, and what cannot be read is not written over.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "session/app_settings.h"
#include "session/profile_file.h"
#include "support/temp_directory.h"

namespace kaldex {
namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

InterfaceSource Lan() {
    return [] { return std::vector<NetworkInterface>{{"eth0", 0xC0A80102u, 0xFFFFFF00u}}; };
}

TEST(ProfileFile, APathThatIsNoUtf8IsKeptWholeThroughARepair) {
    test::TempDirectory dir;
    const std::string path = dir.File("kaldex.ini");
    const std::string latin1 = dir.Path() + "/fw-\xE4";  // "fw-ä" in Latin-1
    Put(path, "; by hand\n[Settings]\nFirmwarePath=" + latin1 +
                  "\nNetMask=255.255.255.0\nNameResolve=0\n"
                  "\n[Window]\nGeometry=@ByteArray(\\x1\\x2)\n");
    ProfileFile profile(path);
    // The address is missing: it is repaired and the file written again.
    const AppSettings settings = LoadSettings(profile, Lan());
    EXPECT_EQ(settings.firmwareDirectory, latin1);
    EXPECT_EQ(profile.LastError(), 0);
    const std::string text = Slurp(path);
    EXPECT_NE(text.find("FirmwarePath=" + latin1 + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Settings]\nFirmwarePath="), std::string::npos) << text;
    EXPECT_NE(text.find("NameResolve=0\nIpAddress="), std::string::npos) << text;  // into its section
    EXPECT_EQ(text.rfind("; by hand\n", 0), 0u);
    EXPECT_NE(text.find("\n[Window]\nGeometry=@ByteArray(\\x1\\x2)\n"), std::string::npos) << text;
    EXPECT_EQ(ProfileFile(path).Read(kProfileFirmwarePath), latin1);
}

TEST(ProfileFile, ValuesAsQtWritesThem) {
    struct Case {
        const char* raw;
        const char* value;
    };
    const Case cases[] = {
        {"/opt/fw", "/opt/fw"},
        {"\"/opt/fw,alt\"", "/opt/fw,alt"},
        {"/opt/fw,alt", "/opt/fw,alt"},  // a hand-written list is one text
        {"  /opt/fw  ", "/opt/fw"},
        {"\" /opt/fw \"", " /opt/fw "},
        {"C:\\\\fw\\\\neu", "C:\\fw\\neu"},
        {"\"say \\\"hi\\\"\"", "say \"hi\""},
        {"/opt/fw ; a comment", "/opt/fw"},
        {"\"a;b\"", "a;b"},
        {"/opt/fw-\\xe4", "/opt/fw-\xC3\xA4"},  // Qt's escape of a character: UTF-8
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(UnescapeProfileValue(c.raw), c.value) << c.raw;
    for (const char* value :
         {"/opt/fw,alt", " lead", "trail ", "a;b", "x=y", "back\\slash", "q\"uote", "tab\tnew\nline", "fw-\xE4", ""})
        EXPECT_EQ(UnescapeProfileValue(EscapeProfileValue(value)), value) << value;
}

TEST(ProfileFile, AKeyThatStandsTwiceIsWrittenWhereverItStands) {
    test::TempDirectory dir;
    const std::string path = dir.File("kaldex.ini");
    // The same key in its section and, as Qt spells a group, inside [General].
    Put(path, "[Settings]\nNetMask=255.0.0.0\n[General]\nSettings\\NetMask=255.255.0.0\n[]\nSettings/NetMask=x\n");
    ProfileFile profile(path);
    EXPECT_EQ(profile.Read(kProfileNetMask), "x");  // the last one counts
    profile.Write(kProfileNetMask, "255.255.255.0");
    profile.Flush();
    EXPECT_EQ(Slurp(path),
              "[Settings]\nNetMask=255.255.255.0\n[General]\nSettings\\NetMask=255.255.255.0\n[]\n"
              "Settings/NetMask=255.255.255.0\n");
    EXPECT_EQ(ProfileFile(path).Read(kProfileNetMask), "255.255.255.0");
}

TEST(ProfileFile, WhatCannotBeReadIsNeverWrittenOver) {
    test::TempDirectory dir;
    const std::string path = dir.File("kaldex.ini");
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    ProfileFile odd(path);
    EXPECT_FALSE(odd.Found());
    EXPECT_EQ(odd.LastError(), EISDIR);
    odd.Write(kProfileIpAddress, "10.0.0.1");
    odd.Flush();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));

    // Read-only (the command line): repairs stay in memory.
    const std::string plain = dir.File("plain.ini");
    Put(plain, "[Settings]\nIpAddress=10.0.0.1\n");
    ProfileFile readOnly(plain, ProfileFile::Mode::ReadOnly);
    readOnly.Write(kProfileIpAddress, "10.0.0.2");
    readOnly.Flush();
    EXPECT_EQ(readOnly.Read(kProfileIpAddress), "10.0.0.2");
    EXPECT_EQ(Slurp(plain), "[Settings]\nIpAddress=10.0.0.1\n");

    // A first start: the directory is made, the file written whole.
    ProfileFile fresh(dir.File("new/dir/kaldex.ini"));
    EXPECT_FALSE(fresh.Found());
    fresh.Write(kProfileIpAddress, "10.0.0.3");
    fresh.Write("TopLevel", "1");
    fresh.Flush();
    EXPECT_EQ(Slurp(dir.File("new/dir/kaldex.ini")), "[Settings]\nIpAddress=10.0.0.3\n\n[General]\nTopLevel=1\n");
}

}  // namespace
}  // namespace kaldex
