/*
 * Reads a per-router password file and parses it into RouterCredential entries.
 * ReadCredentialsFile opens the path and refuses a file that is not regular, that grants any
 * permission to group or others, or that exceeds kMaxFileSize. It then hands the text to
 * ParseCredentials, which splits it into lines and parses each with ParseLine. A line names a
 * router by hardware address or by dotted IPv4 address, followed by a bare or quoted password and
 * an optional comment. The first faulty or duplicate line makes the whole result malformed, with
 * no routers kept. FindCredential looks a router up in the parsed list.
 */
#include "session/credentials_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "config/system_error_text.h"
#include "transport/address.h"

namespace kaldex {

namespace {

// Far more than any LAN has routers; a larger file is not one of these.
constexpr std::size_t kMaxFileSize = 1 << 20;

// Only space and tab separate fields; a character such as '\v' is part of a word.
bool Blank(char c) { return c == ' ' || c == '\t'; }

// "00-80-12-4e-00-01" or with colons, any case; lower case with dashes.
std::optional<std::string> HardwareKey(std::string_view text) {
    // 17 characters: six two-digit groups and five separators. For example, "00:80:12:4E:00:01"
    // becomes "00-80-12-4e-00-01".
    if (text.size() != 17) return std::nullopt;
    std::string key(text);
    for (std::size_t i = 0; i < key.size(); ++i) {
        char& c = key[i];
        // Positions 2, 5, 8, 11 and 14 are the separators.
        if (i % 3 == 2) {
            if (c != '-' && c != ':') return std::nullopt;
            c = '-';
        } else {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    // One separator throughout.
    if (text[2] != text[5] || text[2] != text[8] || text[2] != text[11] || text[2] != text[14]) return std::nullopt;
    return key;
}

// The message id and its arguments, formatted later inside the CredentialsMalformed message.
struct LineFault {
    MessageId reason;
    std::vector<FormatArg> args;
};

// One line without its end; a router and its password, nothing for a
// comment or blank line, or the fault.
struct LineResult {
    std::optional<RouterCredential> credential;
    std::optional<LineFault> fault;
};

// Fields are key, password and an optional comment. At most one of credential and fault is set,
// and neither is set for a blank or comment line.
LineResult ParseLine(std::string_view line) {
    LineResult result;
    std::size_t at = 0;
    while (at < line.size() && Blank(line[at])) ++at;
    if (at == line.size() || line[at] == '#') return result;

    const std::size_t keyStart = at;
    while (at < line.size() && !Blank(line[at]) && line[at] != '#') ++at;
    const std::string_view key = line.substr(keyStart, at - keyStart);
    RouterCredential credential;
    // The hardware form is tried first. Otherwise the key must satisfy ParseDotted(key) == 1, and
    // it is re-formatted through FormatDotted, so the duplicate check and lookups compare that
    // form.
    if (const std::optional<std::string> hardware = HardwareKey(key)) {
        credential.router = *hardware;
        credential.byHardware = true;
    } else if (ParseDotted(key) == 1) {
        credential.router = FormatDotted(DottedValue(key));
    } else {
        result.fault = LineFault{MessageId::CredentialsBadRouter, {std::string(key)}};
        return result;
    }

    while (at < line.size() && Blank(line[at])) ++at;
    // A key with nothing after it, or with only a comment, has no password.
    if (at == line.size() || line[at] == '#') {
        result.fault = LineFault{MessageId::CredentialsNoPassword, {}};
        return result;
    }
    // Inside quotes, blanks and '#' belong to the password, and a backslash may escape only '"' or
    // '\\'. For example, the quoted text a\"b #c yields a"b #c.
    if (line[at] == '"') {
        ++at;
        bool closed = false;
        while (at < line.size()) {
            const char c = line[at++];
            if (c == '"') {
                closed = true;
                break;
            }
            if (c == '\\') {
                if (at == line.size() || (line[at] != '"' && line[at] != '\\')) {
                    result.fault = LineFault{MessageId::CredentialsBadEscape, {}};
                    return result;
                }
                credential.password += line[at++];
                continue;
            }
            credential.password += c;
        }
        if (!closed) {
            result.fault = LineFault{MessageId::CredentialsOpenQuote, {}};
            return result;
        }
    } else {
        const std::size_t start = at;
        // A bare password ends at a blank or '#', so a '#' directly after it starts a comment.
        while (at < line.size() && !Blank(line[at]) && line[at] != '#') {
            // A quote inside a word is a typing error rather than a password.
            if (line[at] == '"') {
                result.fault = LineFault{MessageId::CredentialsTrailing, {std::string(line.substr(at))}};
                return result;
            }
            ++at;
        }
        credential.password = std::string(line.substr(start, at - start));
    }
    // Counted after unescaping, so backslashes do not count toward the limit.
    if (credential.password.size() > kCredentialPasswordLength) {
        result.fault = LineFault{MessageId::CredentialsTooLong, {static_cast<long long>(kCredentialPasswordLength)}};
        return result;
    }

    while (at < line.size() && Blank(line[at])) ++at;
    if (at < line.size() && line[at] != '#') {
        result.fault = LineFault{MessageId::CredentialsTrailing, {std::string(line.substr(at))}};
        return result;
    }
    result.credential = std::move(credential);
    return result;
}

std::string ModeText(unsigned mode) {
    char text[8];
    // Keeps the permission and special bits, shown as four octal digits, e.g. 0644.
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}

}  // namespace

// Line numbers count from 1 and include blank and comment lines. A CR before the LF is dropped, a
// last line without a newline is still parsed, and a final newline adds no empty line.
CredentialsResult ParseCredentials(std::string_view text, const std::string& path) {
    CredentialsResult result;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        LineResult parsed = ParseLine(line);
        if (!parsed.fault && parsed.credential) {
            // Compares the re-formatted router text, so a hardware address written once with
            // colons and once with dashes counts as a duplicate. Earlier duplicates have already
            // failed, so at most one earlier line matches.
            for (const RouterCredential& earlier : result.routers)
                if (earlier.router == parsed.credential->router)
                    parsed.fault = LineFault{MessageId::CredentialsDuplicate,
                                             {parsed.credential->router, static_cast<long long>(earlier.line)}};
        }
        // Any fault discards the routers parsed so far, so callers never get a partial list.
        if (parsed.fault) {
            result.status = CredentialsStatus::kMalformed;
            result.line = number;
            result.reason = parsed.fault->reason;
            result.routers.clear();
            // The message takes the path, the line number and the fault's own text formatted with
            // its arguments.
            result.message = FormatMessage(MessageId::CredentialsMalformed,
                                           {path, static_cast<long long>(number),
                                            FormatText(MessageText(parsed.fault->reason), parsed.fault->args)});
            return result;
        }
        if (parsed.credential) {
            parsed.credential->line = number;
            result.routers.push_back(std::move(*parsed.credential));
        }
    }
    return result;
}

CredentialsResult ReadCredentialsFile(const std::string& path) {
    CredentialsResult result;
    // Sets the status and message and returns a copy of result. Every path closes the descriptor
    // before calling it.
    const auto unreadable = [&](int error) {
        result.status = CredentialsStatus::kUnreadable;
        result.message = FormatMessage(MessageId::CredentialsUnreadable, {path, FileErrorText(error)});
        return result;
    };
    // O_NOCTTY keeps a terminal named by the path from becoming the controlling terminal; such a
    // device is then refused as not regular.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return unreadable(errno);
    // The mode of the file opened, not of whatever the name points at later.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return unreadable(error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        // A directory, FIFO or device is reported with the text for EINVAL.
        return unreadable(EINVAL);
    }
    // Any group or other bit makes the file too open: 0640 fails, while 0600 and 0400 pass.
    if ((info.st_mode & 077u) != 0) {
        ::close(fd);
        result.status = CredentialsStatus::kTooOpen;
        result.mode = info.st_mode & 07777u;
        result.message = FormatMessage(MessageId::CredentialsTooOpen, {path, ModeText(info.st_mode), path});
        return result;
    }
    // The same limit is checked again on the text read, since the file can grow after fstat.
    if (static_cast<std::size_t>(info.st_size) > kMaxFileSize) {
        ::close(fd);
        return unreadable(EFBIG);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is simply retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return unreadable(error);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxFileSize) {
            ::close(fd);
            return unreadable(EFBIG);
        }
    }
    ::close(fd);
    return ParseCredentials(text, path);
}

// Hardware entries are searched over the whole list first, so a router matched by hardware never
// falls back to an address entry. hardwareText matches only in lower case with dashes, and an
// empty addressText skips the address search.
const RouterCredential* FindCredential(const std::vector<RouterCredential>& routers, std::string_view hardwareText,
                                       std::string_view addressText) {
    for (const RouterCredential& c : routers)
        if (c.byHardware && c.router == hardwareText) return &c;
    if (addressText.empty()) return nullptr;
    for (const RouterCredential& c : routers)
        if (!c.byHardware && c.router == addressText) return &c;
    return nullptr;
}

}  // namespace kaldex
