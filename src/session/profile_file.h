#pragma once
// The profile file (kaldex.ini) in the INI format Qt's settings write:
// [Section] lines and Key=Value lines, a value quoted when it must be and
// backslash escapes inside. Values are bytes: a path that is no UTF-8 (a
// Latin-1 "ä") is read, kept and written back whole. Lines this program does
// not know (comments, other sections, other programs' keys) are written
// back as they were. Flush replaces the file atomically.

#include <map>
#include <string>
#include <vector>

#include "session/app_settings.h"

namespace kaldex {

class ProfileFile final : public SettingsStore {
public:
    enum class Mode { ReadWrite, ReadOnly };

    // A missing file reads as empty. A file that cannot be read (no regular
    // file, too large, no permission) reads as empty too, and is never
    // written over: LastError() tells why.
    explicit ProfileFile(std::string path, Mode mode = Mode::ReadWrite);

    std::optional<std::string> Read(std::string_view key) const override;
    void Write(std::string_view key, std::string_view value) override;
    // Writes the file when something changed; a ReadOnly profile keeps
    // its changes in memory.
    void Flush() override;

    bool Found() const { return found_; }
    // errno of the failed read or of the last failed write; 0 when none.
    int LastError() const { return error_; }
    const std::string& Path() const { return path_; }

    // The file's text as Flush would write it.
    std::string Text() const;

private:
    struct Line {
        std::string text;     // as read, or as last written
        std::string section;  // the section the line stands in
        std::string key;      // as spelled in the file; empty for anything but a key line
        std::string fullKey;  // "Section/Key", as Read and Write name it
    };

    static std::string FullKey(const std::string& section, const std::string& key);

    std::string path_;
    Mode mode_;
    bool found_ = false;
    bool writable_ = true;
    bool dirty_ = false;
    int error_ = 0;
    std::vector<Line> lines_;
    std::map<std::string, std::string, std::less<>> values_;  // "Section/Key"
};

// The INI value escapes, both ways.
std::string UnescapeProfileValue(std::string_view raw);
std::string EscapeProfileValue(std::string_view value);

}  // namespace kaldex
