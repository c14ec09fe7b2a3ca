/*
 * Finds firmware image files in a directory by a file-name prefix matched without regard to case.
 * ForEachPrefixed walks the directory with error codes instead of exceptions, so a directory or
 * entry that cannot be read ends the walk or is skipped. FindFirmwareFiles builds the sorted list
 * that NewestFirmwareVersion takes the first entry of, and FirmwareImagePath uses the same walk
 * only when the exact name is not there.
 */
#include "config/firmware_files.h"

#include <algorithm>
#include <system_error>

#include "config/records.h"

namespace kaldex {

namespace {

namespace fs = std::filesystem;

// ASCII letters only.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[i]) != Lower(prefix[i])) return false;
    return true;
}

bool IsRegularFile(const fs::directory_entry& entry) {
    std::error_code error;
    // The check follows symbolic links; an error counts as not regular.
    return entry.is_regular_file(error) && !error;
}

// Calls found(name, path) for every regular file of the directory whose name
// starts with the prefix, without regard to case.
template <class Found>
void ForEachPrefixed(const std::string& directory, std::string_view prefix, Found found) {
    std::error_code error;
    // An empty directory name means the current directory.
    fs::directory_iterator it(directory.empty() ? fs::path(".") : fs::path(directory), error);
    // An error while opening or advancing ends the walk, keeping what was found so far.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (StartsWithIgnoringCase(name, prefix) && IsRegularFile(*it)) found(name, *it);
    }
}

}  // namespace

std::string_view FirmwarePrefix(int dChannel) {
    switch (dChannel) {
    case kDChannel1TR6: return kFirmwarePrefix1tr6;
    case kDChannelDss1: return kFirmwarePrefixDss1;
    default: return {};
    }
}

std::vector<FirmwareFile> FindFirmwareFiles(const std::string& directory, int dChannel) {
    const std::string_view prefix = FirmwarePrefix(dChannel);
    std::vector<FirmwareFile> files;
    if (prefix.empty()) return files;
    ForEachPrefixed(directory, prefix, [&](const std::string& name, const fs::directory_entry& entry) {
        // The version keeps its case as it stands: "FW_DSS1.V2" gives "V2".
        std::string version = name.substr(prefix.size());
        if (version.empty() || version.size() > kFirmwareVersionWidth) return;
        std::error_code error;
        const fs::file_time_type written = entry.last_write_time(error);
        // A file whose time cannot be read is left out.
        if (error) return;
        files.push_back({name, std::move(version), written});
    });
    // Newest first; equal times fall back to the name, so the order does not depend on the
    // directory's listing order.
    std::sort(files.begin(), files.end(), [](const FirmwareFile& a, const FirmwareFile& b) {
        if (a.written != b.written) return a.written > b.written;
        return a.fileName < b.fileName;
    });
    return files;
}

std::string NewestFirmwareVersion(const std::string& directory, int dChannel) {
    const std::vector<FirmwareFile> files = FindFirmwareFiles(directory, dChannel);
    return files.empty() ? std::string() : files.front().version;
}

std::string FirmwareImagePath(const std::string& directory, bool dss1, std::string_view version) {
    // A "/" in the version would reach outside the directory.
    if (version.empty() || version.find('/') != std::string_view::npos) return {};
    const std::string_view prefix = dss1 ? kFirmwarePrefixDss1 : kFirmwarePrefix1tr6;
    const std::string exact = directory + "/" + std::string(prefix) + std::string(version);
    std::error_code error;
    // An error while checking counts as the file not existing.
    if (fs::exists(exact, error)) return exact;
    std::string found;
    ForEachPrefixed(directory, prefix, [&](const std::string& name, const fs::directory_entry&) {
        if (name.substr(prefix.size()) != version) return;
        // The same one every time, whatever order the directory lists them in.
        if (found.empty() || name < found) found = name;
    });
    // With no match the exact path is returned, whether or not that file exists.
    return found.empty() ? exact : directory + "/" + found;
}

}  // namespace kaldex
