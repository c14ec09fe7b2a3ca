#include "config/file_lines.h"

#include <algorithm>

namespace kaldex {

bool LineReader::Next(std::string& line) {
    line.clear();
    bool any = false;
    while (line.size() < kMaxFileLineLength) {
        int c = std::getc(file_);
        if (c == EOF) break;
        any = true;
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
        tokens.push_back(Token{line.substr(start, i - start), static_cast<int>(start) + 1});
    }
    return tokens;
}

}  // namespace kaldex
