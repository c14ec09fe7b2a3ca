#pragma once
// Reading a configuration text file back into the working lists. Every data
// line is checked field by field; the first fault ends the import with its
// code, line and column, and the working lists are replaced only when the
// whole file was accepted.

#include <cstdint>
#include <string>
#include <string_view>

#include "config/records.h"
#include "config/router_configuration.h"

namespace kaldex {

// The message of code n is 40200 + n.
enum ConfigReadCode : int {
    kConfigReadOk = 0,
    kConfigTooManyEntries = 1,
    kConfigBadAddress = 2,
    kConfigBadPhoneNumber = 3,
    kConfigBadProtocol = 4,
    kConfigBadTimeout = 5,
    kConfigBadOptionM = 6,
    kConfigBadOptionB = 7,
    kConfigBadOptionC = 8,
    kConfigBadPassword = 9,
    kConfigBadLineFormat = 10,
    kConfigBadMask = 11,
    kConfigBadMatch = 12,
    kConfigMaskMatchCombination = 13,
    kConfigBadGateway = 14,
    kConfigBadService = 15,
    kConfigBadAction = 16,
    kConfigOpenFailed = 17,
};

struct ConfigReadResult {
    int code = kConfigReadOk;
    int line = 0;         // 1-based; every line read counts
    int column = 0;       // 1-based; 0 for a fault of the whole file or list
    int systemError = 0;  // errno for kConfigOpenFailed
};

// Reads the file; lineType is that of the router's settings (a leased line
// takes one target, FV64S takes "0" or "1" as phone number). On success the
// three lists are replaced by what the file holds, the filters ending with a
// default rule; on any fault they are left as they were.
ConfigReadResult ReadConfigurationFile(const std::string& path, std::uint8_t lineType, TargetList& targets,
                                       RouteList& routes, FilterList& filters);

// The same from a text in memory (a version kept in the history), read as
// the file holding exactly that text would be.
ConfigReadResult ReadConfigurationText(std::string_view text, std::uint8_t lineType, TargetList& targets,
                                       RouteList& routes, FilterList& filters);

// Into the working lists, with the line type of the configuration's settings.
// The snapshots stay untouched, so a cancel still restores the router's state.
ConfigReadResult ReadConfigurationFile(const std::string& path, RouterConfiguration& configuration);

// The text of the message box the targets dialog shows for a failed read:
// 40217 and the system's text for an open failure, otherwise 40200 followed
// by the code's message, with line and column. Empty for success.
std::string ReadErrorMessage(const ConfigReadResult& result);

}  // namespace kaldex
