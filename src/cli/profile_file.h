#pragma once
// The window's profile file (kaldex.ini) read without Qt. The command line
// reads the same settings but never writes the profile: repairs stay in memory.

#include <map>
#include <string>

#include "session/app_settings.h"

namespace kaldex::cli {

class ProfileFile final : public SettingsStore {
public:
    // A missing or unreadable file reads as empty: every setting is repaired.
    explicit ProfileFile(const std::string& path);

    std::optional<std::string> Read(std::string_view key) const override;
    // Kept for this run only.
    void Write(std::string_view key, std::string_view value) override;

    bool Found() const { return found_; }

private:
    std::map<std::string, std::string, std::less<>> values_;  // "Section/Key"
    bool found_ = false;
};

}  // namespace kaldex::cli
