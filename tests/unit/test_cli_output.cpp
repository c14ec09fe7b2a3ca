// What kaldexctl prints as data: JSON stays valid whatever bytes a name
// holds, CSV fields are quoted where they must be, and a write to standard
// output that fails is seen.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

#include "cli/commands.h"
#include "cli/output.h"
#include "config/record_list.h"
#include "config/text.h"

namespace kaldex::cli {
namespace {

// Targets with the awkward names: a comma, a quote, a line break, Latin-1 bytes.
TargetList AwkwardTargets() {
    InitialiseRecordLists();
    TargetList targets = MakeTargetList();
    const char* const hosts[] = {"gw,nord", "\"zentrale\"", "zwei\nzeilen", "m\xfcnchen"};
    std::uint32_t counter = 1;
    for (const char* host : hosts) {
        ConnectionTarget* target = AllocateRecord<ConnectionTarget>();
        CopyText(target->hostName, host);
        CopyText(target->phoneNumber, "0301");
        for (std::uint32_t& value : target->accounting) value = counter++;
        targets.Append(target);
    }
    return targets;
}

TEST(CliOutput, CsvQuotesCommasQuotesAndLineBreaksAndKeepsBytes) {
    EXPECT_EQ(AccountingText(AwkwardTargets(), "csv"),
              "host,phone,chargeUnits,callsOut,callsIn,packetsOut,packetsIn,bytesOut,bytesIn\n"
              "\"gw,nord\",0301,1,2,3,4,5,6,7\n"
              "\"\"\"zentrale\"\"\",0301,8,9,10,11,12,13,14\n"
              "\"zwei\nzeilen\",0301,15,16,17,18,19,20,21\n"
              "m\xfcnchen,0301,22,23,24,25,26,27,28\n");
    EXPECT_EQ(CsvField("a\r\nb"), "\"a\r\nb\"");
    EXPECT_EQ(CsvField(""), "");
}

TEST(CliOutput, JsonReplacesBytesThatAreNoUtf8) {
    const std::string json = AccountingText(AwkwardTargets(), "json");
    EXPECT_NE(json.find(R"("host": "gw,nord")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("host": "\"zentrale\"")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("host": "zwei\nzeilen")"), std::string::npos) << json;
    EXPECT_NE(json.find("\"host\": \"m\xef\xbf\xbdnchen\""), std::string::npos) << json;
    // One line, valid UTF-8 kept, each invalid byte one U+FFFD.
    EXPECT_EQ(JsonText({{"name", "k\xc3\xb6ln"},
                        {"raw",
                         "a\xff\xfe"
                         "b"}},
                       -1),
              "{\"name\":\"k\xc3\xb6ln\",\"raw\":\"a\xef\xbf\xbd\xef\xbf\xbd"
              "b\"}");
}

// Standard output on a full device: the write fails with ENOSPC at the
// latest when it is flushed, and that is told. In a child, since the buffer
// takes over std::cout for good.
TEST(CliOutput, AFailedWriteToStandardOutputIsSeen) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, STDOUT_FILENO) < 0) _exit(90);
        CheckStandardOutput();
        std::cout << "daten\n";
        const int before = StandardOutputError();  // still buffered
        const int error = FinishStandardOutput();
        _exit(before == 0 && error == ENOSPC && StandardOutputError() == ENOSPC ? 0 : 91);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kaldex::cli
