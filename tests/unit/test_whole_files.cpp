// Every file the tool and the simulator write is written whole or not at
// all. Each writer runs in a child process whose file size limit stops it
// in the middle of its write: once as a write error (the writer must say
// so) and once killed by the signal. Either way the old file is intact.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "config/atomic_file.h"
#include "config/config_file_writer.h"
#include "config/definitions_file.h"
#include "config/record_list.h"
#include "config/records.h"
#include "config_file_support.h"
#include "session/profile_file.h"
#include "session/settings_apply.h"
#include "sim/demo_routers.h"
#include "sim/firmware.h"
#include "sim/state_store.h"
#include "support/temp_directory.h"

namespace kaldex {
namespace {

namespace fs = std::filesystem;

constexpr rlim_t kLimit = 64;  // bytes: every writer below writes more
const std::string kOld = "the old file, which must survive\n";

// A full configuration with an undefined protocol, for the configuration writers.
struct Lists {
    Lists() {
        test::AddTarget(targets, "zentrale", "0401234567", "ppp", "ppp", 60, 0, 0, 0, "user", "secret");
        for (int i = 0; i < 8; ++i)
            test::AddRoute(routes, "255.255.255.0", ("192.168." + std::to_string(i) + ".0").c_str(), "zentrale");
        ConnectionTarget* undefined = CloneTarget(MakeDefaultTarget());
        undefined->layer2 = nullptr;
        undefined->layer2Type = kLayer2BaseX75;
        undefined->layer2Params = {2048, 3, 1, 128, 64};
        targets.Append(undefined);
        settings = {};
    }
    TargetList targets = MakeTargetList();
    RouteList routes = MakeRouteList();
    FilterList filters = MakeFilterList();
    RouterSettings settings{};
};

struct Writer {
    const char* name;
    // Writes over (or, for a backup, beside) `file` in `dir`; true on success.
    std::function<bool(const std::string& dir, const std::string& file)> write;
};

void PrintTo(const Writer& writer, std::ostream* out) { *out << writer.name; }

const Writer kWriters[] = {
    {"configuration file",
     [](const std::string&, const std::string& file) {
         Lists l;
         return WriteConfigurationFile(file, l.targets, l.routes, l.filters, l.settings) == 0;
     }},
    {"kaldex.add",
     [](const std::string&, const std::string& file) {
         Lists l;
         return WriteAddendum(l.targets, file).error == 0;
     }},
    {"backup before a download",
     [](const std::string& dir, const std::string&) {
         Lists l;
         return WriteConfigurationBackup(dir, "00-80-12-55-00-01", l.targets, l.routes, l.filters, l.settings).error ==
                0;
     }},
    {"kaldexctl backup",
     [](const std::string&, const std::string& file) {
         return WriteFileAtomically(file, std::string(4096, 'x')) == 0;
     }},
    {"profile",
     [](const std::string&, const std::string& file) {
         ProfileFile profile(file);
         profile.Write(kProfileFirmwarePath, std::string(200, 'f'));
         profile.Flush();
         return profile.LastError() == 0;
     }},
    {"simulator state",
     [](const std::string&, const std::string& file) {
         std::string error;
         return sim::SaveRouterFile(file, sim::DemoRouters()[0], error);
     }},
    {"simulator firmware image",
     [](const std::string&, const std::string& file) {
         std::string error;
         return sim::WriteFirmwareFile(file, sim::FirmwareRecipe{"5.01", true}, error);
     }},
};

class WholeFiles : public ::testing::TestWithParam<Writer> {
protected:
    void SetUp() override {
        InitialiseRecordLists();
        file_ = dir_.File("target");
        test::WriteBytes(file_, kOld);
    }

    // The writer's exit status in a child limited to kLimit bytes a file;
    // -signal when a signal ended it.
    int RunLimited(bool killedBySignal) {
        const pid_t child = fork();
        if (child == 0) {
            const rlimit size{kLimit, kLimit}, core{0, 0};
            setrlimit(RLIMIT_CORE, &core);
            signal(SIGXFSZ, killedBySignal ? SIG_DFL : SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &size);
            _exit(GetParam().write(dir_.Path(), file_) ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
    }

    // Files in the directory besides the old one.
    int Others(bool hiddenToo) const {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(dir_.Path())) {
            const std::string name = entry.path().filename().string();
            if (name == "target") continue;
            if (!hiddenToo && (name[0] == '.' || name.find(".tmp") != std::string::npos)) continue;
            ++n;
        }
        return n;
    }

    test::TempDirectory dir_;
    std::string file_;
};

TEST_P(WholeFiles, AWriteErrorIsReportedAndLeavesTheOldFile) {
    EXPECT_EQ(RunLimited(false), 1);
    EXPECT_EQ(test::ReadBytes(file_), kOld);
    EXPECT_EQ(Others(true), 0);  // no half-written file, no leftover
}

TEST_P(WholeFiles, AWriterKilledMidWriteLeavesTheOldFile) {
    EXPECT_EQ(RunLimited(true), -SIGXFSZ);
    EXPECT_EQ(test::ReadBytes(file_), kOld);
    EXPECT_EQ(Others(false), 0);  // at most a hidden or temporary file
}

TEST_P(WholeFiles, WithoutALimitTheFileIsReplaced) {
    EXPECT_TRUE(GetParam().write(dir_.Path(), file_));
    EXPECT_EQ(Others(true), GetParam().name == std::string("backup before a download") ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Writers, WholeFiles, ::testing::ValuesIn(kWriters), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
});

}  // namespace
}  // namespace kaldex
