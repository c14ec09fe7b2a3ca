/*
 * Reads an INI-style profile into one flat map. Keys outside any section or in [General] are
 * stored bare, and all others become "section/key". A file that cannot be opened leaves found_
 * false and the map empty. Read looks keys up, and Write changes only the map in memory.
 */
#include "cli/profile_file.h"

#include <fstream>

namespace kaldex::cli {

namespace {

std::string Trim(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && blank(text[start])) ++start;
    return text.substr(start);
}

// The INI escapes Qt writes for plain texts: a quoted value and backslash escapes.
std::string Unquote(const std::string& value) {
    std::string text = value;
    // Quotes are stripped only when they stand at both ends.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

ProfileFile::ProfileFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) return;
    found_ = true;
    std::string section;
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        // Lines starting with ';' or '#' are comments.
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = Unquote(Trim(line.substr(equals + 1)));
        // When a key occurs twice, the later value replaces the earlier one.
        values_[section.empty() || section == "General" ? key : section + "/" + key] = value;
    }
}

std::optional<std::string> ProfileFile::Read(std::string_view key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void ProfileFile::Write(std::string_view key, std::string_view value) {
    values_[std::string(key)] = std::string(value);
}

}  // namespace kaldex::cli
