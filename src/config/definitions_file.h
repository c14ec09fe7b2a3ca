#pragma once
// The protocol definitions file "kaldex.pro", which names further X.75
// variants for the layer-2 table, and the addendum file "kaldex.add", which
// proposes definitions for the blocks a router used that have no name yet.
// Both lie in the firmware directory.

#include <string>
#include <string_view>

#include "config/records.h"

namespace kaldex {

inline constexpr std::string_view kProtocolDefinitionsFileName = "kaldex.pro";
inline constexpr std::string_view kAddendumFileName = "kaldex.add";
// Written in the working directory after a read that met undefined protocols.
inline constexpr std::string_view kSavedConfigurationFileName = "save.cfg";

// "%s/%s" of directory and file name.
std::string FirmwareFilePath(std::string_view directory, std::string_view fileName);

enum class DefinitionsStatus {
    kLoaded = 0,
    kReadError = 1,     // message 40010 with line and column
    kInconsistent = 2,  // message 40011 with the line; column 0
};

struct DefinitionsLoadResult {
    DefinitionsStatus status = DefinitionsStatus::kLoaded;
    int line = 0;
    int column = 0;  // 1-based; 0 for an inconsistency
};

// Resets both protocol tables to their built-ins, then appends the
// definitions of the file. A missing file is no error. Definitions accepted
// before a faulty line stay in the table.
DefinitionsLoadResult LoadProtocolDefinitions(const std::string& path);

// The text the start-up shows for a failed load (40010 or 40011, formatted);
// empty for success.
std::string DefinitionsErrorMessage(const DefinitionsLoadResult& result);

struct AddendumResult {
    bool undefinedProtocols = false;  // some target has no layer-2 definition
    int linesWritten = 0;             // definitions proposed in the addendum file
    int error = 0;                    // errno when the addendum could not be written
};

// Walks the working targets; every distinct X.75 block without a definition
// (modulo 8 or 128, window between 1 and modulo - 1) becomes one line
// "2:x75_<n> base=x75 ..." of a freshly written addendum file. No file is
// written when no line is due. When undefinedProtocols is set, the caller
// writes kSavedConfigurationFileName and shows message 40002.
AddendumResult WriteAddendum(const TargetList& targets, const std::string& path);

}  // namespace kaldex
