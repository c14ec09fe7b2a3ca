#include "transport/address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace kaldex {
namespace {

class PlatformNameService final : public NameService {
public:
    bool NameOf(Ipv4Value address, std::string& name) override {
        in_addr a{};
        a.s_addr = htonl(address);
        hostent* h = gethostbyaddr(&a, sizeof a, AF_INET);
        if (h == nullptr || h->h_name == nullptr) return false;
        name = h->h_name;
        return true;
    }
    bool AddressOf(const std::string& name, Ipv4Value& address) override {
        hostent* h = gethostbyname(name.c_str());
        if (h == nullptr || h->h_addrtype != AF_INET || h->h_addr_list == nullptr || h->h_addr_list[0] == nullptr)
            return false;
        std::uint32_t net;
        std::memcpy(&net, h->h_addr_list[0], sizeof net);
        address = ntohl(net);
        return true;
    }
};

// Ring of the last 100 answers. Failed lookups are cached as dotted text so
// that list windows never ask the name service twice for a dead address.
class NameCache {
public:
    bool Find(Ipv4Value key, std::string& text) {
        Init();
        for (const Entry& e : entries_) {
            if (e.key == key) {
                text = e.text;
                return true;
            }
        }
        return false;
    }
    void Insert(Ipv4Value key, const std::string& text) {
        Init();
        entries_[next_] = Entry{key, text};
        next_ = (next_ + 1) % entries_.size();
    }
    void Clear() { initialised_ = false; }

private:
    struct Entry {
        Ipv4Value key = 0;
        std::string text;
    };
    void Init() {
        if (initialised_) return;
        for (Entry& e : entries_) e = Entry{};
        entries_[0] = Entry{0, "0.0.0.0"};
        next_ = 1;
        initialised_ = true;
    }
    std::array<Entry, 100> entries_{};
    std::size_t next_ = 0;
    bool initialised_ = false;
};

NameCache& Cache() {
    static NameCache cache;
    return cache;
}

bool g_resolve = false;
NameService* g_service = nullptr;

NameService& Service() { return g_service != nullptr ? *g_service : SystemNameService(); }

}  // namespace

NameService& SystemNameService() {
    static PlatformNameService service;
    return service;
}

void SetNameResolution(bool on) { g_resolve = on; }
bool NameResolution() { return g_resolve; }

void UseNameService(NameService* service) {
    g_service = service;
    Cache().Clear();
}

std::string FormatDotted(Ipv4Value v) {
    // Without printf: every address of every entry read comes through here.
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char digits[3];
        text.append(digits, std::to_chars(digits, digits + sizeof digits, (v >> shift) & 0xFFu).ptr);
        if (shift != 0) text.push_back('.');
    }
    return text;
}

std::string AddressToName(Ipv4Value v) {
    const unsigned first = v >> 24;
    const unsigned last = v & 0xFFu;
    // Broadcast and network addresses never have names worth asking for.
    if (!g_resolve || first == 255 || last == 0 || last == 255) return FormatDotted(v);
    std::string text;
    if (Cache().Find(v, text)) return text;
    std::string name;
    if (Service().NameOf(v, name) && name.size() <= kMaxHostNameLength) {
        Cache().Insert(v, name);
        return name;
    }
    text = FormatDotted(v);
    Cache().Insert(v, text);
    return text;
}

int ParseDotted(std::string_view text, Ipv4Value* out, DottedTail tail) {
    if (out != nullptr) *out = 0;
    std::size_t i = 0;
    Ipv4Value value = 0;
    for (int field = 0; field < 4; ++field) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return 0;
        unsigned octet = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            octet = octet * 10 + static_cast<unsigned>(text[i] - '0');
            if (octet >= 256) return 0;
            ++i;
        }
        if (field < 3) {
            if (i >= text.size() || text[i] != '.') return 0;
            ++i;
        }
        value = (value << 8) + octet;
    }
    if (tail == DottedTail::None && i != text.size()) return 0;
    if (out != nullptr) *out = value;
    return 1;
}

Ipv4Value DottedValue(std::string_view text) {
    Ipv4Value v = 0;
    return ParseDotted(text, &v) ? v : 0;
}

Ipv4Value NameToAddress(std::string_view text) {
    Ipv4Value v = 0;
    if (ParseDotted(text, &v)) return v;
    const std::string s(text);
    const in_addr_t parsed = inet_addr(s.c_str());
    if (parsed == INADDR_NONE) {
        if (!g_resolve) return 0;
        Ipv4Value resolved = 0;
        return Service().AddressOf(s, resolved) ? resolved : 0;
    }
    // The platform parser takes short and hexadecimal forms; accept them only
    // when they read back as the very same text.
    v = ntohl(parsed);
    const auto dots = static_cast<std::size_t>(std::count(s.begin(), s.end(), '.'));
    if (dots == 3 && !s.empty() && s.back() != '.' && AddressToName(v) == s) return v;
    return 0;
}

int IsValidAddressText(std::string_view text, bool allowNames) {
    if (text == "0.0.0.0") return 1;
    return (allowNames ? NameToAddress(text) : DottedValue(text)) != 0 ? 1 : 0;
}

int IsHostMask(std::string_view maskText) { return DottedValue(maskText) == kHostMask ? 1 : 0; }

Ipv4Value MatchValue(std::string_view matchText, Ipv4Value mask) {
    return mask == kHostMask ? NameToAddress(matchText) : DottedValue(matchText);
}

bool FitsMask(Ipv4Value value, Ipv4Value mask) { return (value & ~mask) == 0; }

}  // namespace kaldex
