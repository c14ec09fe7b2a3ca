/*
 * Parses a configuration text back into the target, route and filter lists. ReadConfigurationLines
 * first skips to the first data line, which must be the targets header. It then passes each data
 * line's tokens, through a Fields cursor, to the parser for the current section. The Routing_Data:
 * and Filter_Data: markers move the section forward, and only in that order. Each parser returns a
 * Fault with a code and a 1-based column, and the first fault or an overfull list ends the read.
 * The new lists are built aside and moved into the caller's only after the whole text passes.
 * ReadConfigurationText goes through an in-memory file so both entry points share this path.
 */
#include "config/config_file_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/config_file_writer.h"
#include "config/file_lines.h"
#include "config/integer_text.h"
#include "config/messages.h"
#include "config/protocol_tables.h"
#include "config/service_text.h"
#include "config/system_error_text.h"
#include "config/text.h"
#include "config/value_rules.h"
#include "transport/address.h"

namespace kaldex {

namespace {

// Address and mask tokens longer than this are refused before any lookup or parsing is tried.
constexpr std::size_t kMaxAddressToken = 256;
// This is one less than the field width, which leaves room for the NUL.
constexpr std::size_t kMaxPasswordToken = kTargetPasswordWidth - 1;

// Tests true only when it holds a fault. This lets a call be tested and returned in a single if
// statement.
struct Fault {
    int code = kConfigReadOk;
    int column = 0;
    explicit operator bool() const { return code != kConfigReadOk; }
};

// The tokens of one data line, taken in order; a missing one is reported at
// the line's end.
class Fields {
public:
    // The end column comes from the line itself rather than from the tokens, so it can place a
    // fault for a token that is missing.
    Fields(std::string_view line, const std::vector<Token>& tokens) : tokens_(tokens), end_(EndColumn(line)) {}

    // Each call hands out the next token once. Past the last token it returns null, and keeps
    // returning null on later calls.
    const Token* Next() { return next_ < tokens_.size() ? &tokens_[next_++] : nullptr; }
    int End() const { return end_; }

    // Surplus tokens are a fault with the given code at the first of them.
    Fault Rest(int code) const { return next_ < tokens_.size() ? Fault{code, tokens_[next_].column} : Fault{}; }

private:
    // This is a reference to the caller's vector, which must outlive the Fields.
    const std::vector<Token>& tokens_;
    std::size_t next_ = 0;
    int end_;
};

// Only ASCII letters are folded. Protocol names are looked up in this form.
std::string LowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// A host name is looked up, waiting a few seconds at most.
bool IsNamedAddress(std::string_view text) { return text.size() <= kMaxAddressToken && ResolveAddress(text) != 0; }

bool IsMask(std::string_view text) {
    return text.size() <= kMaxAddressToken && (DottedValue(text) != 0 || text == "0.0.0.0");
}

// A mask token, then its match value: under the host mask any address or
// name, otherwise a dotted quad, and no bit outside the mask.
template <std::size_t N>
Fault TakeMaskAndMatch(Fields& fields, char (&mask)[N], char (&match)[N]) {
    const Token* maskToken = fields.Next();
    if (maskToken == nullptr) return {kConfigBadMask, fields.End()};
    if (!IsMask(maskToken->text)) return {kConfigBadMask, maskToken->column};
    // The mask is kept as a number so the match can be resolved under it and checked against it.
    const Ipv4Value maskValue = DottedValue(maskToken->text);

    const Token* matchToken = fields.Next();
    if (matchToken == nullptr) return {kConfigBadMatch, fields.End()};
    const std::string_view text = matchToken->text;
    Ipv4Value matchValue = 0;
    bool valid = false;
    if (text.size() <= kMaxAddressToken) {
        matchValue = ResolveMatchValue(text, maskValue);
        valid = matchValue != 0 || text == "0.0.0.0";
    }
    if (!valid) return {kConfigBadMatch, matchToken->column};
    // This combination fault is placed at the mask's column, not the match's.
    if (!FitsMask(matchValue, maskValue)) return {kConfigMaskMatchCombination, maskToken->column};

    // Both fields are written only after both tokens pass, so a failed call leaves the record's
    // mask and match untouched.
    CopyText(mask, maskToken->text);
    CopyText(match, text);
    return {};
}

// A whole-token integer within [low, high].
bool IsIntegerIn(const Token* token, long long low, long long high, long long& value) {
    // A null token, text that does not parse, or a value outside the bounds all give false. In
    // that case the value is not meant to be used.
    return token != nullptr && ParseWholeInteger(token->text, value) && value >= low && value <= high;
}

Fault TakeFlag(Fields& fields, int code, std::int32_t& flag) {
    const Token* token = fields.Next();
    long long value = 0;
    // A missing flag is reported at the line's end and a bad one at its own column. Only 0 and 1
    // pass.
    if (!IsIntegerIn(token, 0, 1, value)) return {code, token != nullptr ? token->column : fields.End()};
    flag = static_cast<std::int32_t>(value);
    return {};
}

// Optional "user/password"; a bare user id gets its "/".
template <std::size_t N>
Fault TakePassword(Fields& fields, char (&password)[N]) {
    const Token* token = fields.Next();
    if (token == nullptr) return {};
    const std::string_view text = token->text;
    // At most one slash is allowed. A token at the full width must already contain its slash,
    // because a bare user id gets one appended. With a limit of 9, "abcdefghi" fails but
    // "abcd/efgh" passes.
    const auto slashes = std::count(text.begin(), text.end(), '/');
    if (text.size() > kMaxPasswordToken || slashes > 1 || (text.size() == kMaxPasswordToken && slashes == 0)) {
        return {kConfigBadPassword, token->column};
    }
    // "/" alone is the writer's placeholder for no password.
    std::string stored(text == kNoPasswordToken ? std::string_view() : text);
    // A bare "nora" is stored as "nora/". The placeholder "/" has its slash counted, so it stays
    // empty.
    if (slashes == 0) stored += '/';
    CopyText(password, stored);
    return {};
}

// Fields are taken in file order: host, phone, two protocol names, timeout, three flags, and two
// optional passwords. The first bad field decides the fault and its column.
Fault ParseTarget(Fields& fields, std::uint8_t lineType, ConnectionTarget& target) {
    const Token* host = fields.Next();
    if (!IsNamedAddress(host->text)) return {kConfigBadAddress, host->column};
    CopyText(target.hostName, host->text);

    const Token* phone = fields.Next();
    if (phone == nullptr) return {kConfigBadPhoneNumber, fields.End()};
    // Besides being well formed, the number must suit the router's line type.
    if (!IsValidPhoneNumber(phone->text) || !FitsLineType(phone->text, lineType))
        return {kConfigBadPhoneNumber, phone->column};
    CopyText(target.phoneNumber, phone->text);

    const Token* layer2 = fields.Next();
    if (layer2 == nullptr) return {kConfigBadProtocol, fields.End()};
    // The token is lowered before the lookup, so "X75" and "x75" look up the same name.
    target.layer2 = Layer2Definitions().FindByName(LowerCase(layer2->text));
    if (target.layer2 == nullptr) return {kConfigBadProtocol, layer2->column};
    // The record keeps the definition's base type alongside the pointer.
    target.layer2Type = target.layer2->base;

    const Token* layer3 = fields.Next();
    if (layer3 == nullptr) return {kConfigBadProtocol, fields.End()};
    target.layer3 = Layer3Definitions().FindByName(LowerCase(layer3->text));
    if (target.layer3 == nullptr) return {kConfigBadProtocol, layer3->column};
    target.layer3Type = target.layer3->base;

    const Token* timeout = fields.Next();
    long long seconds = 0;
    // The timeout must be 0 or at least 5 seconds. So 0, 5 and 300 pass, while 1 to 4 are refused.
    if (!IsIntegerIn(timeout, 0, INT32_MAX, seconds) || (seconds > 0 && seconds < 5)) {
        return {kConfigBadTimeout, timeout != nullptr ? timeout->column : fields.End()};
    }
    target.timeout = static_cast<std::int32_t>(seconds);

    if (Fault f = TakeFlag(fields, kConfigBadOptionM, target.manualOnly)) return f;
    if (Fault f = TakeFlag(fields, kConfigBadOptionB, target.bundling)) return f;
    if (Fault f = TakeFlag(fields, kConfigBadOptionC, target.compression)) return f;
    if (Fault f = TakePassword(fields, target.senderPassword)) return f;
    if (Fault f = TakePassword(fields, target.receiverPassword)) return f;
    // Anything after the receiver password is a line-format fault.
    return fields.Rest(kConfigBadLineFormat);
}

Fault ParseRoute(Fields& fields, RouteEntry& route) {
    if (Fault f = TakeMaskAndMatch(fields, route.netmask, route.match)) return f;
    const Token* gateway = fields.Next();
    if (gateway == nullptr) return {kConfigBadGateway, fields.End()};
    // The gateway, like a target host, may be a name, and it is looked up here.
    if (!IsNamedAddress(gateway->text)) return {kConfigBadGateway, gateway->column};
    CopyText(route.gateway, gateway->text);
    return fields.Rest(kConfigBadLineFormat);
}

Fault ParseFilter(Fields& fields, FilterEntry& filter) {
    if (Fault f = TakeMaskAndMatch(fields, filter.sendMask, filter.sendMatch)) return f;
    if (Fault f = TakeMaskAndMatch(fields, filter.receiveMask, filter.receiveMatch)) return f;

    const Token* service = fields.Next();
    if (service == nullptr) return {kConfigBadService, fields.End()};
    const auto value = ParseFileService(service->text);
    if (!value) return {kConfigBadService, service->column};
    filter.protocol = value->protocol;
    filter.port = value->port;

    if (Fault f = TakeFlag(fields, kConfigBadAction, filter.action)) return f;
    // Surplus tokens after the action are reported as a bad action, not as a line-format fault.
    return fields.Rest(kConfigBadAction);
}

// Only a record equal to one of the two default rules may take the last free filter place.
bool IsDefaultRule(const FilterEntry& filter) {
    return CompareFilters(filter, DefaultAcceptFilter()) == 0 || CompareFilters(filter, DefaultRejectFilter()) == 0;
}

enum class Section { kTargets, kRoutes, kFilters };

ConfigReadResult ReadFailure(int systemError, int line) {
    // A read error that left errno unset is still reported with a system error, EIO.
    return {kConfigOpenFailed, line, 0, systemError != 0 ? systemError : EIO};
}

ConfigReadResult ReadConfigurationLines(std::FILE* file, std::uint8_t lineType, TargetList& targets, RouteList& routes,
                                        FilterList& filters) {
    LineReader reader(file);
    std::string line;
    std::vector<Token> tokens;

    // Header: the first data line opens the targets section.
    for (;;) {
        // errno is cleared before each read so that a failure's errno belongs to that read.
        errno = 0;
        if (!reader.Next(line)) {
            if (reader.Failed()) return ReadFailure(errno, reader.Count());
            // Text with no data line at all is a format fault, reported at the last line counted.
            return {kConfigBadLineFormat, reader.Count(), 0};
        }
        tokens = Tokenize(line);
        if (!IsDataLine(tokens)) continue;
        // Reported at column 1 wherever the token stands.
        if (tokens.front().text != "Line_Targets:") return {kConfigBadLineFormat, reader.Count(), 1};
        break;
    }

    // Built aside and installed only when the whole file is accepted.
    TargetList newTargets = MakeTargetList();
    RouteList newRoutes = MakeRouteList();
    FilterList newFilters = MakeFilterList();
    // A dial-up router takes kMaxTargets. Any other line type takes the leased-line limit.
    const std::size_t targetLimit = lineType == kLineDialUp ? kMaxTargets : kMaxTargetsLeasedLine;

    Section section = Section::kTargets;
    for (;;) {
        errno = 0;
        if (!reader.Next(line)) break;
        tokens = Tokenize(line);
        if (!IsDataLine(tokens)) continue;
        const int number = reader.Count();
        const std::string_view first = tokens.front().text;
        // Markers are recognised only in order. For example, a Filter_Data: line in the targets
        // section is parsed as a target and fails there.
        if (section == Section::kTargets && first == "Routing_Data:") {
            section = Section::kRoutes;
            continue;
        }
        if (section == Section::kRoutes && first == "Filter_Data:") {
            section = Section::kFilters;
            continue;
        }

        Fields fields(line, tokens);
        Fault fault;
        bool full = false;
        switch (section) {
        case Section::kTargets: {
            ConnectionTarget target{};
            fault = ParseTarget(fields, lineType, target);
            // The line is parsed before the count is tested, so a bad line is reported as bad even
            // when the list is already full.
            full = newTargets.Count() >= targetLimit;
            if (!fault && !full) newTargets.Append(CloneTarget(target));
            break;
        }
        case Section::kRoutes: {
            RouteEntry route{};
            fault = ParseRoute(fields, route);
            full = newRoutes.Count() >= kMaxRoutes;
            if (!fault && !full) newRoutes.Append(CloneRoute(route));
            break;
        }
        case Section::kFilters: {
            FilterEntry filter{};
            fault = ParseFilter(fields, filter);
            // The last free place is kept for the default rule.
            const std::size_t count = newFilters.Count();
            // Once count reaches kMaxFilterRules, only a default rule may take the next place. At
            // kMaxFilterEntries nothing more fits.
            full = count >= kMaxFilterEntries || (count == kMaxFilterRules && !IsDefaultRule(filter));
            if (!fault && !full) newFilters.Append(CloneFilter(filter));
            break;
        }
        }
        // The fault is checked before fullness, so a bad line past the limit reports its own code
        // and column.
        if (fault) return {fault.code, number, fault.column};
        if (full) return {kConfigTooManyEntries, number, 0};
    }
    // A read error must not pass for the end of the file: the import would
    // silently lose the rest.
    if (reader.Failed()) return ReadFailure(errno, reader.Count());
    // A text that ends before Filter_Data: is a format fault, even if every line in it parsed.
    if (section != Section::kFilters) return {kConfigBadLineFormat, reader.Count(), 0};

    // This is applied to the new list before that list replaces the caller's.
    EnsureDefaultFilter(newFilters);
    // The moves happen only here, after every check has passed. That is what leaves the caller's
    // lists untouched on any fault.
    targets = std::move(newTargets);
    routes = std::move(newRoutes);
    filters = std::move(newFilters);
    return {};
}

}  // namespace

ConfigReadResult ReadConfigurationFile(const std::string& path, std::uint8_t lineType, TargetList& targets,
                                       RouteList& routes, FilterList& filters) {
    int openError = 0;
    // The file is opened under the same size limit that ReadConfigurationText checks, so both
    // entry points refuse the same inputs.
    FileHandle file = OpenRegularFile(path, kMaxTextFileSize, openError);
    if (!file) return {kConfigOpenFailed, 0, 0, openError};
    return ReadConfigurationLines(file.get(), lineType, targets, routes, filters);
}

ConfigReadResult ReadConfigurationText(std::string_view text, std::uint8_t lineType, TargetList& targets,
                                       RouteList& routes, FilterList& filters) {
    // As the file would read: nothing is no header, too much is refused unread.
    if (text.empty()) return {kConfigBadLineFormat, 0, 0};
    // An oversized text is reported as an open failure with EFBIG, as an oversized file would be.
    if (text.size() > kMaxTextFileSize) return {kConfigOpenFailed, 0, 0, EFBIG};
    // A file in memory rather than a memory stream, whose characters come
    // one by one through its functions, forty times slower.
    const int fd = ::memfd_create("kaldex-cfg", MFD_CLOEXEC);
    if (fd < 0) return {kConfigOpenFailed, 0, 0, errno};
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // EINTR retries the write. A write that takes no bytes is reported as EIO so the loop
        // cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            return {kConfigOpenFailed, 0, 0, error};
        }
        done += static_cast<std::size_t>(n);
    }
    // The writes left the offset at the end, so it is rewound before the descriptor is opened as a
    // stream.
    FileHandle file(::lseek(fd, 0, SEEK_SET) == 0 ? ::fdopen(fd, "r") : nullptr);
    if (!file) {
        // On this path no stream took the descriptor, so it is closed here.
        const int error = errno != 0 ? errno : EIO;
        ::close(fd);
        return {kConfigOpenFailed, 0, 0, error};
    }
    return ReadConfigurationLines(file.get(), lineType, targets, routes, filters);
}

// The configuration's settings only supply the line type and are not changed.
ConfigReadResult ReadConfigurationFile(const std::string& path, RouterConfiguration& configuration) {
    return ReadConfigurationFile(path, configuration.settings.lineType, configuration.targets, configuration.routes,
                                 configuration.filters);
}

std::string ReadErrorMessage(const ConfigReadResult& result) {
    if (result.code == kConfigReadOk) return {};
    if (result.code == kConfigOpenFailed) {
        // The system's text for the errno follows the open-error message directly.
        return std::string(MessageText(MessageId::FileOpenError)) + FileErrorText(result.systemError);
    }
    std::string format(MessageText(MessageId::FileReadErrorAt));
    // The code's own message is found at an offset of the code from FileReadErrorAt. It is
    // appended to that common prefix before the line and column are filled in.
    format += MessageText(MessageIdPlus(MessageId::FileReadErrorAt, result.code));
    return FormatText(format, {static_cast<long long>(result.line), static_cast<long long>(result.column)});
}

}  // namespace kaldex
