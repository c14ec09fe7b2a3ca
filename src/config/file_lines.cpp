/*
 * Opens text files for reading only when they are small regular files, then splits their contents
 * into lines and blank-separated tokens. OpenRegularFile hands a FileHandle to LineReader, which
 * reads byte by byte; Tokenize works on the string LineReader filled, and each Token views that
 * string, so tokens are valid only until the next call to Next.
 */
#include "config/file_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kaldex {

FileHandle OpenRegularFile(const std::string& path, std::uintmax_t maxSize, int& error) {
    error = 0;
    // Non-blocking, so that opening a FIFO with no writer returns at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // An errno of 0 becomes EIO, so a failure never reports 0, which callers take as success.
        error = errno != 0 ? errno : EIO;
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        error = errno != 0 ? errno : EIO;
    else if (S_ISDIR(info.st_mode))
        error = EISDIR;
    else if (!S_ISREG(info.st_mode))
        error = EINVAL;
    else if (static_cast<std::uintmax_t>(info.st_size) > maxSize)
        error = EFBIG;
    else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        error = errno != 0 ? errno : EIO;
    if (error == 0) {
        if (std::FILE* file = ::fdopen(fd, "r")) return FileHandle(file);
        error = errno != 0 ? errno : EIO;
    }
    ::close(fd);
    return nullptr;
}

bool LineReader::Next(std::string& line) {
    line.clear();
    bool any = false;
    // Stops at 2047 characters; the rest of a longer line comes back in the next call as a line of
    // its own.
    while (line.size() < kMaxFileLineLength) {
        int c = std::getc(file_);
        if (c == EOF) break;
        any = true;
        // "\r\n" is one line end; a lone '\r' stays in the line.
        if (c == '\r') {
            const int next = std::getc(file_);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                std::ungetc(next, file_);
            }
        }
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    // False only when end of file or an error comes before any byte, so an empty line "\n" still
    // returns true.
    if (!any) return false;
    ++count_;
    // The line is a C string to the parsers of old; a NUL ends it.
    if (const auto nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
    std::replace(line.begin(), line.end(), '\t', ' ');
    return true;
}

std::vector<Token> Tokenize(std::string_view line) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        // Columns are 1-based: in "  ab" the token begins at column 3.
        tokens.push_back(Token{line.substr(start, i - start), static_cast<int>(start) + 1});
    }
    return tokens;
}

}  // namespace kaldex
