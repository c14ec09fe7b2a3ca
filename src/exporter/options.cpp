/*
 * Turns option text into checked values. ParseDuration reads either plain seconds with at most one
 * fraction, or a run of unit terms in falling order, and converts the result to whole milliseconds
 * capped at a week. ParseListen splits at the last colon, checks the port range and then the host
 * as a bracketed IPv6 or dotted IPv4 address.
 */
#include "exporter/options.h"

#include <arpa/inet.h>

#include <cctype>
#include <cmath>

#include "transport/address.h"

namespace kaldex::exporter {

namespace {

bool Digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The ceiling for ParseDuration, 7 × 86,400,000 = 604,800,000 ms; a larger value gives nothing
// rather than being clamped.
constexpr double kWeekMs = 7.0 * 24 * 3600 * 1000;

}  // namespace

std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double total = 0;
    // Plain seconds, with a fraction.
    const std::size_t dot = text.find('.');
    const bool plain = text.find_first_not_of("0123456789.") == std::string_view::npos;
    if (plain) {
        // Rejects a second dot and a dot at either end, so "1.5" passes while "1.", ".5" and
        // "1.2.3" fail before stod sees them.
        if (dot != text.rfind('.') || text == "." || text.front() == '.' || text.back() == '.') return std::nullopt;
        const std::string copy(text);
        total = std::stod(copy) * 1000;
    } else {
        // Units from the largest down, each at most once, as Prometheus writes them.
        static constexpr struct {
            std::string_view unit;
            double ms;
        } kUnits[] = {{"h", 3600e3}, {"m", 60e3}, {"s", 1e3}, {"ms", 1}};
        std::size_t next = 0;  // the first unit still allowed
        while (!text.empty()) {
            std::size_t digits = 0;
            while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
            // A term needs a digit first, so a bare unit fails; nine digits at most keeps stod's
            // value below 10^9.
            if (digits == 0 || digits > 9) return std::nullopt;
            const double value = std::stod(std::string(text.substr(0, digits)));
            text.remove_prefix(digits);
            // The search starts after the last unit used, so "1h30m" passes while "30m1h" and
            // "1s1s" fail.
            std::size_t unit = next;
            // "ms" before "m": the longest unit that matches.
            std::size_t found = std::size(kUnits);
            for (; unit < std::size(kUnits); ++unit) {
                const std::string_view u = kUnits[unit].unit;
                if (text.substr(0, u.size()) != u) continue;
                const std::string_view rest = text.substr(u.size());
                // Skips "m" when an "s" follows, so "500ms" reaches the "ms" entry instead of
                // reading as 500 minutes and a stray "s".
                if (u == "m" && !rest.empty() && rest.front() == 's') continue;
                found = unit;
                break;
            }
            if (found == std::size(kUnits)) return std::nullopt;
            total += value * kUnits[found].ms;
            text.remove_prefix(kUnits[found].unit.size());
            next = found + 1;
        }
    }
    // "169h" is 608,400,000 ms, above the week, and gives nothing.
    if (!std::isfinite(total) || total > kWeekMs) return std::nullopt;
    // Rounds to the nearest millisecond: "0.0005" becomes 1 ms.
    return std::chrono::milliseconds(static_cast<long long>(std::llround(total)));
}

std::optional<std::string> ParseListen(std::string_view text) {
    // The last colon is taken, so the colons of an IPv6 address inside brackets stay in the host.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    // The length check comes before stoi, so a long digit run is refused without being converted.
    if (!Digits(port) || port.size() > 5 || std::stoi(std::string(port)) > 65535) return std::nullopt;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        in6_addr address{};
        if (inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), &address) != 1)
            return std::nullopt;
    } else if (ParseDotted(host) != 1) {
        return std::nullopt;
    }
    // The text comes back exactly as given, not normalised.
    return std::string(text);
}

}  // namespace kaldex::exporter
