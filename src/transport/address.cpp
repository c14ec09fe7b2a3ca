#include "transport/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <list>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kaldex {
namespace {

using Clock = std::chrono::steady_clock;

// Answers found are kept until the cache is full; failures for
// kFailedNameMemory, so that a dead address is not asked for on every
// redraw, nor forever.
template <class Key, class Value>
class AnswerCache {
public:
    struct Answer {
        Value value{};
        bool found = false;
        Clock::time_point expires{};
    };

    const Answer* Find(const Key& key, Clock::time_point now) {
        const auto it = slots_.find(key);
        if (it == slots_.end()) return nullptr;
        if (!it->second.answer.found && now >= it->second.answer.expires) {
            order_.erase(it->second.position);
            slots_.erase(it);
            return nullptr;
        }
        return &it->second.answer;
    }
    void Insert(const Key& key, Answer answer) {
        if (const auto it = slots_.find(key); it != slots_.end()) {
            order_.erase(it->second.position);
            slots_.erase(it);
        }
        order_.push_back(key);
        slots_.emplace(key, Slot{std::move(answer), std::prev(order_.end())});
        if (slots_.size() > kNameCacheSize) {
            slots_.erase(order_.front());
            order_.pop_front();
        }
    }
    void Clear() {
        slots_.clear();
        order_.clear();
    }

private:
    struct Slot {
        Answer answer;
        typename std::list<Key>::iterator position;
    };
    std::unordered_map<Key, Slot> slots_;
    std::list<Key> order_;  // oldest first
};

using Watcher = std::function<void(const ResolvedName&)>;

struct Names {
    bool resolve = false;
    NameService* service = nullptr;
    unsigned generation = 0;  // answers of an earlier service are dropped
    AnswerCache<Ipv4Value, std::string> reverse;
    // Names that failed, for a while. Names found are kept in `known` for
    // the process: a name shown or typed is what a write later sends, and
    // dropping it for newer ones would send 0.0.0.0 in its place.
    AnswerCache<std::string, Ipv4Value> forward;
    std::unordered_map<std::string, Ipv4Value> known;
    std::unordered_set<Ipv4Value> pending;
    std::vector<std::pair<std::size_t, std::shared_ptr<Watcher>>> watchers;
    std::size_t lastWatch = 0;
    std::function<void(bool)> waitHook;

    Clock::time_point Now() const { return service != nullptr ? service->Now() : Clock::now(); }
};

// Never destroyed: a watch may end after the statics have gone.
Names& State() {
    static Names* names = new Names;
    return *names;
}

void Notify(const ResolvedName& resolved) {
    // A watcher may end itself or others while it is told.
    const auto now = State().watchers;
    for (const auto& [id, watcher] : now) {
        const auto& current = State().watchers;
        const bool still =
            std::any_of(current.begin(), current.end(), [id = id](const auto& w) { return w.first == id; });
        if (still) (*watcher)(resolved);
    }
}

// What AddressToName shows without asking anybody.
std::string CachedText(Ipv4Value v) {
    Names& n = State();
    if (n.resolve) {
        if (const auto* answer = n.reverse.Find(v, n.Now()); answer != nullptr && answer->found) return answer->value;
    }
    return FormatDotted(v);
}

}  // namespace

void SetNameResolution(bool on) { State().resolve = on; }
bool NameResolution() { return State().resolve; }

void UseNameService(NameService* service) {
    Names& n = State();
    n.service = service;
    ++n.generation;
    n.reverse.Clear();
    n.forward.Clear();
    n.known.clear();
    n.pending.clear();
}

NameService* CurrentNameService() { return State().service; }

NameWatch::NameWatch(std::function<void(const ResolvedName&)> onName) : id_(++State().lastWatch) {
    State().watchers.emplace_back(id_, std::make_shared<Watcher>(std::move(onName)));
}

NameWatch::~NameWatch() {
    if (id_ != 0) std::erase_if(State().watchers, [this](const auto& w) { return w.first == id_; });
}

NameWatch::NameWatch(NameWatch&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

NameWatch& NameWatch::operator=(NameWatch&& other) noexcept {
    if (this != &other) {
        if (id_ != 0) std::erase_if(State().watchers, [this](const auto& w) { return w.first == id_; });
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void SetNameWaitHook(std::function<void(bool waiting)> hook) { State().waitHook = std::move(hook); }

std::size_t PendingNameLookups() { return State().pending.size(); }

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
    Names& n = State();
    const unsigned first = v >> 24;
    const unsigned last = v & 0xFFu;
    // Broadcast and network addresses never have names worth asking for.
    if (!n.resolve || first == 255 || last == 0 || last == 255) return FormatDotted(v);
    if (const auto* answer = n.reverse.Find(v, n.Now())) return answer->found ? answer->value : FormatDotted(v);
    if (n.service == nullptr || n.pending.count(v) != 0) return FormatDotted(v);

    // An answer that comes before LookUpName returns (the hosts file) is
    // shown at once; a later one goes to the watchers.
    struct Call {
        bool inside = true;
        std::optional<std::string> name;
    };
    const auto call = std::make_shared<Call>();
    n.pending.insert(v);
    n.service->LookUpName(v, [v, call, generation = n.generation](std::optional<std::string> name) {
        Names& n = State();
        if (generation != n.generation) return;
        n.pending.erase(v);
        const bool found = name && !name->empty() && name->size() <= kMaxHostNameLength;
        if (found) {
            n.reverse.Insert(v, {*name, true, {}});
            n.known[*name] = v;
        } else {
            n.reverse.Insert(v, {std::string(), false, n.Now() + kFailedNameMemory});
        }
        if (!found) return;
        if (call->inside)
            call->name = *name;
        else
            Notify(ResolvedName{v, *name});
    });
    call->inside = false;
    return call->name ? *call->name : FormatDotted(v);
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
    if (parsed != INADDR_NONE) {
        // The platform parser takes short and hexadecimal forms; accept them
        // only when they read back as the very same text.
        v = ntohl(parsed);
        const auto dots = static_cast<std::size_t>(std::count(s.begin(), s.end(), '.'));
        return dots == 3 && !s.empty() && s.back() != '.' && CachedText(v) == s ? v : 0;
    }
    Names& n = State();
    if (!n.resolve) return 0;
    const auto known = n.known.find(s);
    return known != n.known.end() ? known->second : 0;
}

Ipv4Value ResolveAddress(std::string_view text) {
    if (const Ipv4Value v = NameToAddress(text)) return v;
    Names& n = State();
    const std::string s(text);
    if (!n.resolve || n.service == nullptr || s.empty() || inet_addr(s.c_str()) != INADDR_NONE) return 0;
    if (n.forward.Find(s, n.Now()) != nullptr) return 0;  // failed a short while ago
    // A copy: the hook may be replaced while it runs.
    const std::function<void(bool)> hook = n.waitHook;
    if (hook) hook(true);
    const std::optional<Ipv4Value> answer = n.service->WaitForAddress(s, kNameWait);
    if (hook) hook(false);
    if (answer && *answer != 0) {
        State().known[s] = *answer;
        return *answer;
    }
    State().forward.Insert(s, {0, false, State().Now() + kFailedNameMemory});
    return 0;
}

int IsValidAddressText(std::string_view text, bool allowNames) {
    if (text == "0.0.0.0") return 1;
    return (allowNames ? ResolveAddress(text) : DottedValue(text)) != 0 ? 1 : 0;
}

int IsHostMask(std::string_view maskText) { return DottedValue(maskText) == kHostMask ? 1 : 0; }

Ipv4Value MatchValue(std::string_view matchText, Ipv4Value mask) {
    return mask == kHostMask ? NameToAddress(matchText) : DottedValue(matchText);
}

Ipv4Value ResolveMatchValue(std::string_view matchText, Ipv4Value mask) {
    return mask == kHostMask ? ResolveAddress(matchText) : DottedValue(matchText);
}

bool FitsMask(Ipv4Value value, Ipv4Value mask) { return (value & ~mask) == 0; }

}  // namespace kaldex
