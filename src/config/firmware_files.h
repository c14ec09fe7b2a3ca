#pragma once
// Firmware image files in the firmware directory: "fw_dss1.<version>" for
// DSS1 and "fw_1tr6.<version>" for 1TR6. Names are matched without regard
// to case, so images copied from a system that upper-cases file names are
// found as well; the version is the rest of the name as it stands.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kaldex {

inline constexpr std::string_view kFirmwarePrefix1tr6 = "fw_1tr6.";
inline constexpr std::string_view kFirmwarePrefixDss1 = "fw_dss1.";

// "fw_1tr6." for protocol 0, "fw_dss1." for 1, empty for any other value.
std::string_view FirmwarePrefix(int dChannel);

struct FirmwareFile {
    std::string fileName;  // as it stands in the directory
    std::string version;   // the name without its prefix
    std::filesystem::file_time_type written;
};

// The firmware files of a D-channel protocol (0 or 1), newest last-write time
// first (equal times by name). Only regular files count, symbolic links to
// them included. A version that the settings' firmware field cannot hold
// (none, or more than kFirmwareVersionWidth characters) is not offered: it
// would be cut into the name of another version.
std::vector<FirmwareFile> FindFirmwareFiles(const std::string& directory, int dChannel);

// The version of the newest file, or empty when there is none or the
// protocol is neither 0 nor 1.
std::string NewestFirmwareVersion(const std::string& directory, int dChannel);

// The image file of a version: "<directory>/<prefix><version>" when that
// file exists, else the file whose name matches it without regard to case
// in the prefix (the version compared exactly), else the first form. Empty
// for a version that is empty or would leave the directory.
std::string FirmwareImagePath(const std::string& directory, bool dss1, std::string_view version);

}  // namespace kaldex
