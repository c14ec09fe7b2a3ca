/*
 * Reads and writes an INI-style profile laid out as Qt writes its settings files, keeping every
 * line so that writing touches only the lines of changed keys. The constructor splits the file
 * into Line records (raw text, section, key, full key) and fills values_ with unescaped values
 * under full keys of the form section/key, bare for General. Write updates values_ and rewrites or
 * inserts lines, marking the profile dirty; Flush joins the lines and writes them atomically only
 * when dirty, writable and not read-only. UnescapeProfileValue and EscapeProfileValue convert
 * between the stored and the in-memory form of a value.
 */
#include "session/profile_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "config/atomic_file.h"
#include "config/file_lines.h"

namespace kaldex {

namespace {

// Carriage return counts as blank, so lines ending in CRLF parse like LF lines.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && Blank(text.back())) text.remove_suffix(1);
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// At most four hex digits reach this, so codes stay below 0x10000 and need three bytes at most:
// 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | ((code >> 12) & 0x0F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

std::string UnescapeProfileValue(std::string_view raw) {
    const std::string_view text = Trim(raw);
    std::string out;
    bool quoted = false;
    // Set at each quote, so blanks inside quotes survive the trimming before a comment: "a " ; x
    // yields "a " with its space.
    std::size_t kept = 0;  // what quotes or escapes made; blanks before a comment are not
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
            kept = out.size();
        } else if (c == ';' && !quoted) {
            while (out.size() > kept && Blank(out.back())) out.pop_back();
            break;  // a comment
        } else if (c == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            switch (next) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            case '0': out += '\0'; break;
            case 'x': {
                // As Qt writes it: the character's code in hex digits.
                unsigned code = 0;
                int digits = 0;
                // Up to four hex digits are taken, stopping early at a non-hex character: \x00e9
                // gives é.
                while (i + 1 < text.size() && digits < 4 && HexDigit(text[i + 1]) >= 0) {
                    code = code * 16 + static_cast<unsigned>(HexDigit(text[++i]));
                    ++digits;
                }
                AppendUtf8(out, code);
                break;
            }
            default: out += next; break;  // \\ \" \' \? and anything else
            }
        } else {
            out += c;
        }
    }
    return out;
}

std::string EscapeProfileValue(std::string_view value) {
    // Leading or trailing blanks would be trimmed on reading, so such values are quoted.
    bool quote = !value.empty() && (Blank(value.front()) || Blank(value.back()));
    std::string body;
    for (const char c : value) {
        switch (c) {
        case '\\': body += "\\\\"; break;
        case '"': body += "\\\""; break;
        case '\n': body += "\\n"; break;
        case '\r': body += "\\r"; break;
        case '\t': body += "\\t"; break;
        case '\0': body += "\\0"; break;
        case ';':
        case ',':
        case '=':
            // These would start a comment or be read as separators, so the value is quoted.
            quote = true;
            body += c;
            break;
        default: body += c; break;  // bytes past 0x7F as they are
        }
    }
    return quote ? "\"" + body + "\"" : body;
}

// Both spellings meet: key Settings\NetMask in [General] and key NetMask in [Settings] give
// Settings/NetMask.
std::string ProfileFile::FullKey(const std::string& section, const std::string& key) {
    // Qt spells a group inside [General] with a backslash: Settings\NetMask.
    std::string full = key;
    for (char& c : full)
        if (c == '\\') c = '/';
    if (section.empty() || section == "General") return full;
    return section + "/" + full;
}

ProfileFile::ProfileFile(std::string path, Mode mode) : path_(std::move(path)), mode_(mode) {
    int error = 0;
    const FileHandle file = OpenRegularFile(path_, kMaxTextFileSize, error);
    if (!file) {
        // Only a missing file may be created; anything else is left alone.
        if (error != ENOENT) {
            error_ = error;
            writable_ = false;
        }
        return;
    }
    found_ = true;
    std::string section;
    std::string text;
    int c = 0;
    // Every raw line becomes a Line, blank and comment lines too, so Text writes them back
    // unchanged.
    const auto take = [&] {
        Line line{text, section, {}, {}};
        const std::string_view trimmed = Trim(text);
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            section = std::string(trimmed.substr(1, trimmed.size() - 2));
            // A header line belongs to the section it opens.
            line.section = section;
        } else if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#') {
            const std::size_t equals = trimmed.find('=');
            // A line without '=' is kept as text but defines no key.
            if (equals != std::string_view::npos) {
                line.key = std::string(Trim(trimmed.substr(0, equals)));
                line.fullKey = FullKey(section, line.key);
                // With a key named twice, the later line's value wins.
                values_[line.fullKey] = UnescapeProfileValue(trimmed.substr(equals + 1));
            }
        }
        lines_.push_back(std::move(line));
        text.clear();
    };
    while ((c = std::fgetc(file.get())) != EOF) {
        // Only newline splits lines; a carriage return stays in the raw text and Trim removes it
        // only for parsing.
        if (c == '\n')
            take();
        else
            text += static_cast<char>(c);
    }
    // A last line without a final newline is taken too.
    if (!text.empty()) take();
    if (std::ferror(file.get()) != 0) {
        // A partly read file is never written back over the original.
        error_ = EIO;
        writable_ = false;
    }
}

std::optional<std::string> ProfileFile::Read(std::string_view key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void ProfileFile::Write(std::string_view key, std::string_view value) {
    std::string full(key);
    const auto it = values_.find(full);
    // Writing the stored value again leaves dirty_ alone, so Flush has nothing to do.
    if (it != values_.end() && it->second == value) return;
    values_[full] = std::string(value);
    dirty_ = true;

    // Every line that names the key gets the value, each in its own spelling.
    bool replaced = false;
    // Every line naming the key is rewritten, keeping that line's own key spelling, such as
    // Settings\NetMask.
    for (Line& line : lines_) {
        if (line.key.empty() || line.fullKey != full) continue;
        line.text = line.key + "=" + EscapeProfileValue(value);
        replaced = true;
    }
    if (replaced) return;

    // Else at the end of its section, or in a new section at the end.
    const std::size_t slash = full.find('/');
    // The first slash splits the full key: Settings/NetMask goes to [Settings] as NetMask, Port to
    // General.
    const std::string section = slash == std::string::npos ? "General" : full.substr(0, slash);
    const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
    const auto inSection = [&section](const Line& line) {
        // Lines before any header have an empty section and count as General.
        return line.section == section || (section == "General" && line.section.empty());
    };
    std::size_t last = lines_.size();
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (inSection(lines_[i]) && !Trim(lines_[i].text).empty()) last = i;
    Line entry{name + "=" + EscapeProfileValue(value), section, name, full};
    if (last == lines_.size()) {
        if (!lines_.empty() && !Trim(lines_.back().text).empty())
            lines_.push_back(Line{"", lines_.back().section, {}, {}});
        lines_.push_back(Line{"[" + section + "]", section, {}, {}});
        lines_.push_back(std::move(entry));
        return;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last) + 1, std::move(entry));
}

std::string ProfileFile::Text() const {
    std::string text;
    // Each line gets a newline, so a file without a final one gains it.
    for (const Line& line : lines_) text += line.text + "\n";
    return text;
}

void ProfileFile::Flush() {
    if (!dirty_ || mode_ == Mode::ReadOnly || !writable_) return;
    // The configuration directory may not exist yet on a first start.
    std::error_code ignored;
    const std::filesystem::path parent = std::filesystem::path(path_).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    const int error = WriteFileAtomically(path_, Text());
    // On failure dirty_ stays set so a later Flush tries again; error_ holds the result, 0 on
    // success.
    if (error == 0) dirty_ = false;
    error_ = error;
}

}  // namespace kaldex
