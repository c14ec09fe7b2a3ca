#pragma once
// kaldexctl's command line: the verbs, their arguments and the global options,
// which stand before the verb or after it. Every refusal, the parser's own
// included, is a German message on standard error.

#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/commands.h"

namespace kaldex::cli {

struct CommandLine {
    Options options;
    std::string verb;
    std::string router;
    std::string file;
    std::string directory;
    std::vector<std::string> routers;
    bool all = false;
    bool dryRun = false;
    bool watch = false;
    bool reset = false;
    std::string target;
    int channel = 0;
    std::string format = "text";
    SettingsChanges changes;
    std::string version;
    std::optional<std::string> lineType;
    std::optional<std::string> loaderConfig;
};

enum class ParseOutcome {
    Run,    // the command line holds a command to run
    Done,   // help or the version has been printed
    Usage,  // refused; the message has been written
};

ParseOutcome ParseCommandLine(int argc, const char* const* argv, CommandLine& line);

// The verbs' values that are one of a few words, with the words.
inline constexpr const char* kLineTypes[] = {"1TR6", "DSS1", "FV64S", "FVS01", "FVS02"};

}  // namespace kaldex::cli
