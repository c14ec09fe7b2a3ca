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

// kaldexctl's configuration files carry a target whose layer-2 block has no
// definition under a name given for the file: the block becomes a
// definition of Layer2Table, which the file's header lists like every
// other, and a reader that takes that listing in (AdoptListedProtocols)
// reads the target back with the very block. The window's reader knows
// such a name once its definition is in the protocol definitions file.

// Points every target without a layer-2 definition at the one that matches
// its type and block. A block of base x75 or hdlc without one first gets a
// definition of its own, appended under the first free name "x75_<n>" or
// "hdlc_<n>" (n from 1, as in the addendum). Returns how many targets stay
// without one: other bases, whose listing line cannot carry the block, or a
// full table.
std::size_t DefineUndefinedProtocols(TargetList& targets);

// The writer carries the target as it is: both layers have a definition.
inline bool IsWritableTarget(const ConnectionTarget& target) {
    return target.layer2 != nullptr && target.layer3 != nullptr;
}

enum class ListedProtocolsStatus {
    kAdopted,
    kConflict,   // `name` is in the table for another block
    kTableFull,  // no room for `name`
};

struct ListedProtocolsResult {
    ListedProtocolsStatus status = ListedProtocolsStatus::kAdopted;
    std::string name;
};

// Reads the protocol listing in a configuration file's header, the comment
// lines "# <name> | base=x75 blocksize=... windowsize=..." (or base=hdlc)
// ahead of "Line_Targets:", and appends each definition whose name
// Layer2Table lacks; a name it holds for the same block is the same
// protocol. A file that cannot be read adopts nothing: its reader says why.
ListedProtocolsResult AdoptListedProtocols(const std::string& path);

}  // namespace kaldex
