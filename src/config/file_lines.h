#pragma once
// Line input shared by the protocol definitions file and the configuration
// text file: lines of at most 2047 characters (a longer one comes in pieces,
// each counted as a line), a carriage return before the line feed belongs to
// the line end, tabs count as blanks, and tokens are runs of non-blanks.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kaldex {

inline constexpr std::size_t kMaxFileLineLength = 2047;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Files the tool reads are small; a bigger one is refused before reading.
inline constexpr std::uintmax_t kMaxTextFileSize = 1u << 20;

// Opens a regular file of at most maxSize bytes for reading. Anything else
// (a FIFO, a device such as /dev/zero, a directory) is refused without
// waiting on it, so that a read can neither block nor run for ever. On
// failure the handle is empty and `error` holds an errno value: the open's
// own, EISDIR, EINVAL for any other kind of file, EFBIG for a large one.
FileHandle OpenRegularFile(const std::string& path, std::uintmax_t maxSize, int& error);

class LineReader {
public:
    explicit LineReader(std::FILE* file) : file_(file) {}

    // The next line without its line end, tabs turned into blanks and cut at
    // a NUL byte. False at the end of the file or on a read error.
    bool Next(std::string& line);

    // Lines read so far; the current line's number after Next.
    int Count() const { return count_; }

    bool Failed() const { return std::ferror(file_) != 0; }

private:
    std::FILE* file_;
    int count_ = 0;
};

struct Token {
    std::string_view text;
    int column;  // 1-based position of the first character
};

// Splits a line (already free of tabs) at blanks.
std::vector<Token> Tokenize(std::string_view line);

// Column reported for a token that is missing: one past the line's end.
inline int EndColumn(std::string_view line) { return static_cast<int>(line.size()) + 1; }

// Empty lines and lines whose first token begins with "#" carry no data.
inline bool IsDataLine(const std::vector<Token>& tokens) {
    return !tokens.empty() && tokens.front().text.front() != '#';
}

}  // namespace kaldex
