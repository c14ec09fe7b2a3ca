// Files that are not what they claim to be: a FIFO, a link to a device, a
// directory, a file of gigabytes. The readers refuse them at once with an
// error instead of blocking, reading for ever or taking them as empty.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "config/config_file_reader.h"
#include "config/definitions_file.h"
#include "config/file_lines.h"
#include "config/protocol_tables.h"
#include "config/record_list.h"
#include "support/temp_directory.h"

namespace kaldex {
namespace {

struct OddFile {
    const char* name;
    std::function<bool(const std::string& path)> make;
    int error;  // what OpenRegularFile reports
};

const OddFile kOddFiles[] = {
    {"a FIFO without a writer", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, EINVAL},
    {"a link to /dev/zero", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }, EINVAL},
    {"a directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, EISDIR},
    {"a sparse file of 4 GiB",
     [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0600);
         const bool made = fd >= 0 && ::ftruncate(fd, off_t{1} << 32) == 0;
         if (fd >= 0) ::close(fd);
         return made;
     },
     EFBIG},
};

void PrintTo(const OddFile& file, std::ostream* out) { *out << file.name; }

class OddFiles : public ::testing::TestWithParam<OddFile> {
protected:
    void SetUp() override {
        InitialiseRecordLists();
        path_ = dir_.File("kaldex.pro");
        ASSERT_TRUE(GetParam().make(path_)) << GetParam().name;
    }
    void TearDown() override { ResetProtocolTables(); }

    test::TempDirectory dir_;
    std::string path_;
};

TEST_P(OddFiles, AreRefusedAtOnce) {
    int error = 0;
    EXPECT_EQ(OpenRegularFile(path_, kMaxTextFileSize, error), nullptr);
    EXPECT_EQ(error, GetParam().error);

    // kaldex.pro: a read error with its message, the built-ins in force.
    const DefinitionsLoadResult definitions = LoadProtocolDefinitions(path_);
    EXPECT_EQ(definitions.status, DefinitionsStatus::kReadError);
    EXPECT_EQ(DefinitionsErrorMessage(definitions),
              "Beim Lesen der Datei KALDEX.PRO ist in Zeile 1, Spalte 1 ein Fehler aufgetreten.\n"
              "Bitte überprüfen Sie den Inhalt dieser Datei.");

    // A configuration file: the open fails with the reason, nothing is read.
    TargetList targets = MakeTargetList();
    RouteList routes = MakeRouteList();
    FilterList filters = MakeFilterList();
    const ConfigReadResult config = ReadConfigurationFile(path_, kLineDialUp, targets, routes, filters);
    EXPECT_EQ(config.code, kConfigOpenFailed);
    EXPECT_EQ(config.systemError, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OddFiles, ::testing::ValuesIn(kOddFiles), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
});

TEST(OddFilesToo, AMissingKaldexProLeavesTheBuiltInsAndARegularFileOpens) {
    test::TempDirectory dir;
    EXPECT_EQ(LoadProtocolDefinitions(dir.File("kaldex.pro")).status, DefinitionsStatus::kLoaded);
    int error = 0;
    EXPECT_EQ(OpenRegularFile(dir.File("none"), kMaxTextFileSize, error), nullptr);
    EXPECT_EQ(error, ENOENT);
    const std::string path = dir.File("small");
    std::FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("# nothing\n", out);
    std::fclose(out);
    const FileHandle in = OpenRegularFile(path, kMaxTextFileSize, error);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::fgetc(in.get()), '#');
    ResetProtocolTables();
}

}  // namespace
}  // namespace kaldex
