/*
 * Converts router flash images to and from JSON and keeps them as one router-N.json file per
 * router in a state directory. Reader-based parsers fill each record field by field, with defaults
 * for missing keys, and report the first wrong field with its path. Tables are stored as lists of
 * entries tagged with their slot. Saving writes a temporary file, syncs it and renames it over the
 * old one. Loading reads the files in numeric order and writes the demo set into a directory that
 * has none.
 */
#include "sim/state_store.h"

#include "sim/flash_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kaldex::sim {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Two lowercase digits per byte, high nibble first.
std::string Hex(const std::uint8_t* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

bool FromHex(std::string_view text, std::uint8_t* bytes, std::size_t n) {
    // Requires exactly two digits per byte and accepts either case, so "0aFF" with n = 2 gives
    // 0x0a 0xff.
    if (text.size() != 2 * n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned v = 0;
        for (std::size_t j = 0; j < 2; ++j) {
            const char c = text[2 * i + j];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
        }
        bytes[i] = static_cast<std::uint8_t>(v);
    }
    return true;
}

// A target password field shows its NUL separators as slashes, the way the
// tool shows them; the tool never puts a slash itself on the wire.
std::string PasswordText(const std::string& field) {
    std::string text = field;
    // The NUL bytes inside the field become slashes, and the rest is converted from Latin-1 to
    // UTF-8.
    std::replace(text.begin(), text.end(), '\0', '/');
    return Latin1ToUtf8(text);
}

std::string PasswordField(const std::string& text) {
    std::string field = Utf8ToLatin1(text);
    // The reverse of PasswordText: with a large enough width, "abc/def/" becomes "abc", NUL,
    // "def", and the trailing separator is dropped after cutting to the width.
    std::replace(field.begin(), field.end(), '/', '\0');
    if (field.size() > kTargetPasswordWidth) field.resize(kTargetPasswordWidth);
    while (!field.empty() && field.back() == '\0') field.pop_back();
    return field;
}

// Reading helpers that name the field when it is wrong.
class Reader {
public:
    // Every Reader writes into the caller's error string, so several Readers over nested objects
    // share one error.
    Reader(const json& object, std::string where, std::string& error)
        : object_(object), where_(std::move(where)), error_(error) {}

    bool Ok() const { return error_.empty(); }

    template <class T>
    T Number(const char* key, T fallback, std::uint64_t max, std::uint64_t min = 0) {
        if (!object_.contains(key)) return fallback;
        const json& v = object_[key];
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max || v.get<std::uint64_t>() < min) {
            Fail(key, "a number from " + std::to_string(min) + " to " + std::to_string(max));
            return fallback;
        }
        return static_cast<T>(v.get<std::uint64_t>());
    }
    std::string Text(const char* key, std::size_t width) {
        if (!object_.contains(key)) return {};
        const json& v = object_[key];
        if (!v.is_string()) {
            Fail(key, "a text");
            return {};
        }
        // Converted to Latin-1 and then fitted to the field width.
        return FieldText(Utf8ToLatin1(v.get<std::string>()), width);
    }
    std::string Raw(const char* key) {
        if (!object_.contains(key)) return {};
        const json& v = object_[key];
        if (!v.is_string()) {
            Fail(key, "a text");
            return {};
        }
        return v.get<std::string>();
    }
    Address AddressField(const char* key) {
        // A missing address reads as 0.
        if (!object_.contains(key)) return 0;
        const json& v = object_[key];
        Address a = 0;
        if (!v.is_string() || !ParseAddress(v.get<std::string>(), a)) Fail(key, "a dotted address");
        return a;
    }
    void Fail(const char* key, const std::string& what) {
        // Only the first failure is kept, so the message names the earliest wrong field.
        if (error_.empty()) error_ = where_ + "\"" + key + "\" must be " + what;
    }

private:
    const json& object_;
    std::string where_;
    std::string& error_;
};

json TargetJson(const Target& t) {
    return json{
        {"partner", Dotted(t.partner)},
        {"phoneNumber", Latin1ToUtf8(t.phone)},
        {"layer2",
         {{"type", t.layer2Type},
          {"blocksize", t.blocksize},
          {"addr_a", t.addrA},
          {"addr_b", t.addrB},
          {"modulo", t.modulo},
          {"windowsize", t.windowsize}}},
        {"layer3", {{"type", t.layer3Type}, {"params", Hex(t.layer3.data(), t.layer3.size())}}},
        {"timeout", t.timeout},
        {"manualOnly", t.manualOnly},
        {"bundling", t.bundling},
        {"compression", t.compression},
        {"senderPassword", PasswordText(t.senderPassword)},
        {"receiverPassword", PasswordText(t.receiverPassword)},
    };
}

bool TargetFrom(const json& j, Target& t, const std::string& where, std::string& error) {
    Reader r(j, where, error);
    t.partner = r.AddressField("partner");
    t.phone = r.Text("phoneNumber", kPhoneWidth);
    const json empty = json::object();
    // A missing or non-object layer2 is read as an empty object, so every layer2 field takes its
    // default.
    const json& l2 = j.contains("layer2") && j["layer2"].is_object() ? j["layer2"] : empty;
    Reader r2(l2, where + "layer2: ", error);
    t.layer2Type = r2.Number<std::uint8_t>("type", kPpp, 255);
    t.blocksize = r2.Number<std::uint16_t>("blocksize", 0, 65535);
    t.addrA = r2.Number<std::uint8_t>("addr_a", 0, 255);
    t.addrB = r2.Number<std::uint8_t>("addr_b", 0, 255);
    t.modulo = r2.Number<std::uint8_t>("modulo", 0, 255);
    t.windowsize = r2.Number<std::uint8_t>("windowsize", 0, 255);
    const json& l3 = j.contains("layer3") && j["layer3"].is_object() ? j["layer3"] : empty;
    Reader r3(l3, where + "layer3: ", error);
    t.layer3Type = r3.Number<std::uint8_t>("type", kPpp, 255);
    // Without params, layer3 is all zeros except for byte 12.
    t.layer3 = {};
    t.layer3[12] = 8;
    if (l3.contains("params")) {
        const std::string params = r3.Raw("params");
        // The params must fill layer3 exactly, with two hex digits per byte.
        if (!FromHex(params, t.layer3.data(), t.layer3.size())) r3.Fail("params", "26 hexadecimal digits");
    }
    t.timeout = r.Number<std::uint16_t>("timeout", 70, 65535);
    t.manualOnly = r.Number<std::uint8_t>("manualOnly", 0, 255);
    t.bundling = r.Number<std::uint8_t>("bundling", 0, 255);
    t.compression = r.Number<std::uint8_t>("compression", 0, 255);
    // Both passwords are read as raw text and shortened by PasswordField, not by Text.
    t.senderPassword = PasswordField(r.Raw("senderPassword"));
    t.receiverPassword = PasswordField(r.Raw("receiverPassword"));
    return r.Ok();
}

json RouteJson(const Route& r) {
    return json{{"netmask", Dotted(r.netmask)}, {"match", Dotted(r.match)}, {"gateway", Dotted(r.gateway)}};
}

bool RouteFrom(const json& j, Route& route, const std::string& where, std::string& error) {
    Reader r(j, where, error);
    route.netmask = r.AddressField("netmask");
    route.match = r.AddressField("match");
    route.gateway = r.AddressField("gateway");
    return r.Ok();
}

json FilterJson(const Filter& f) {
    return json{{"sendMask", Dotted(f.sendMask)},
                {"sendMatch", Dotted(f.sendMatch)},
                {"receiveMask", Dotted(f.receiveMask)},
                {"receiveMatch", Dotted(f.receiveMatch)},
                {"protocol", f.protocol},
                {"port", f.port},
                {"action", f.action}};
}

bool FilterFrom(const json& j, Filter& f, const std::string& where, std::string& error) {
    Reader r(j, where, error);
    f.sendMask = r.AddressField("sendMask");
    f.sendMatch = r.AddressField("sendMatch");
    f.receiveMask = r.AddressField("receiveMask");
    f.receiveMatch = r.AddressField("receiveMatch");
    f.protocol = r.Number<std::uint8_t>("protocol", 0, 255);
    f.port = r.Number<std::uint16_t>("port", 0, 65535);
    f.action = r.Number<std::uint8_t>("action", 1, 255);
    return r.Ok();
}

template <class T, class ToJsonFn>
json TableJson(const Table<T>& table, ToJsonFn toJson) {
    json out = json::array();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!table[i]) continue;
        // Each entry records its slot, so empty slots between entries survive a save and load.
        json entry = {{"slot", i}};
        // Placed after "slot", so the ordered JSON lists the slot first.
        entry.update(toJson(*table[i]));
        out.push_back(std::move(entry));
    }
    return out;
}

template <class T, class FromJsonFn>
bool TableFrom(const json& document, const char* key, std::size_t limit, Table<T>& table, FromJsonFn fromJson,
               std::string& error) {
    // Cleared first, so a missing key gives an empty table.
    table.clear();
    if (!document.contains(key)) return true;
    const json& list = document[key];
    if (!list.is_array()) {
        error = std::string("\"") + key + "\" must be a list";
        return false;
    }
    for (std::size_t n = 0; n < list.size(); ++n) {
        const json& j = list[n];
        const std::string where = std::string(key) + "[" + std::to_string(n) + "]: ";
        if (!j.is_object()) {
            error = where + "must be an object";
            return false;
        }
        Reader r(j, where, error);
        // The slot defaults to the entry's position in the list and must be below limit.
        const auto slot = r.Number<std::size_t>("slot", n, limit - 1);
        if (!r.Ok()) return false;
        // Two entries naming the same slot are rejected, for example an entry with "slot": 0 after
        // an untagged first entry.
        if (slot < table.size() && table[slot]) {
            error = where + "slot " + std::to_string(slot) + " is used twice";
            return false;
        }
        T entry;
        // The first bad entry stops the whole table.
        if (!fromJson(j, entry, where, error)) return false;
        PutEntry(table, slot, std::optional<T>(std::move(entry)));
    }
    return true;
}

bool WriteWhole(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // write may write only part of the text or be interrupted; the loop resumes after the
        // bytes already written.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

json ToJson(const RouterFlash& f) {
    json j{
        {"name", Latin1ToUtf8(f.name)},
        {"hardwareAddress", HardwareText(f.hardware)},
        {"address", Dotted(f.address)},
        {"netmask", Dotted(f.netmask)},
        {"phoneNumber", Latin1ToUtf8(f.phone)},
        {"dChannel", f.dChannel},
        {"lineType", f.lineType},
        {"firmware", Latin1ToUtf8(f.firmware)},
        {"password", Latin1ToUtf8(f.password)},
        {"exclusive", Dotted(f.exclusive)},
        {"targets", TableJson(f.targets, TargetJson)},
        {"routes", TableJson(f.routes, RouteJson)},
        {"filters", TableJson(f.filters, FilterJson)},
    };
    // Only when it differs from the default, so that older files stay as they were.
    if (f.outstanding != 1) j["outstanding"] = f.outstanding;
    return j;
}

bool FromJson(const json& j, RouterFlash& flash, std::string& error) {
    error.clear();
    if (!j.is_object()) {
        error = "not a JSON object";
        return false;
    }
    // Filled in a local copy, so the caller's flash stays unchanged when anything fails.
    RouterFlash f;
    Reader r(j, "", error);
    f.name = r.Text("name", 64);
    const std::string hardware = r.Raw("hardwareAddress");
    // The hardware address is checked only while no earlier field has failed.
    if (r.Ok() && !ParseHardware(hardware, f.hardware))
        r.Fail("hardwareAddress", "six hexadecimal bytes such as 00-80-12-4e-00-01");
    f.address = r.AddressField("address");
    f.netmask = j.contains("netmask") ? r.AddressField("netmask") : 0xFF000000u;
    // 0.0.0.0 (or no address at all) is a router still to be given one.
    if (f.address != 0 && !CanServeAt(f.address, f.netmask))
        r.Fail("address", "an address a router can serve at with its netmask");
    f.phone = r.Text("phoneNumber", kPhoneWidth);
    f.dChannel = r.Number<std::uint8_t>("dChannel", 1, 255);
    f.lineType = r.Number<std::uint8_t>("lineType", 0, 255);
    f.firmware = r.Text("firmware", kFirmwareWidth);
    f.password = r.Text("password", kPasswordWidth);
    f.exclusive = r.AddressField("exclusive");
    // outstanding must lie between 1 and kMaxOutstanding; a missing value means 1.
    f.outstanding = r.Number<int>("outstanding", 1, kMaxOutstanding, 1);
    if (!r.Ok()) return false;
    // The tables are read only once every scalar field is valid, and each stops at its first
    // error.
    if (!TableFrom(j, "targets", kTargetLimit, f.targets, TargetFrom, error) ||
        !TableFrom(j, "routes", kRouteLimit, f.routes, RouteFrom, error) ||
        !TableFrom(j, "filters", kFilterLimit, f.filters, FilterFrom, error))
        return false;
    flash = std::move(f);
    return true;
}

bool ReplaceFileWhole(const fs::path& file, std::string_view bytes, std::string& error) {
    fs::path temp = file;
    // The process id in the name keeps two processes writing the same file apart.
    temp += ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = temp.string() + ": " + std::strerror(errno);
        return false;
    }
    // The data is synced before the rename, so after a crash the file holds either the old
    // contents or the whole new ones.
    const bool written = WriteWhole(fd, bytes) && ::fsync(fd) == 0;
    // Saved before close, which may change errno.
    const int savedErrno = errno;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
        // A write or sync failure reports the saved errno; a rename failure reports the rename's
        // own errno. In both cases the temporary file is removed.
        error = file.string() + ": " + std::strerror(written ? errno : savedErrno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool SaveRouterFile(const fs::path& file, const RouterFlash& flash, std::string& error) {
    return ReplaceFileWhole(file, ToJson(flash).dump(2) + "\n", error);
}

bool LoadRouterFile(const fs::path& file, RouterFlash& flash, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = file.string() + ": cannot be read";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    // Parsing without exceptions turns bad JSON into a discarded value.
    const json document = json::parse(text.str(), nullptr, false);
    if (document.is_discarded()) {
        error = file.string() + ": not valid JSON";
        return false;
    }
    std::string why;
    if (!FromJson(document, flash, why)) {
        error = file.string() + ": " + why;
        return false;
    }
    return true;
}

fs::path RouterFile(const fs::path& directory, std::size_t number) {
    return directory / ("router-" + std::to_string(number) + ".json");
}

bool LoadStateDirectory(const fs::path& directory, std::vector<StoredRouter>& routers, std::string& error) {
    routers.clear();
    std::error_code ec;
    // A missing directory is created, so a first run starts with the demo set.
    fs::create_directories(directory, ec);
    if (ec) {
        error = directory.string() + ": " + ec.message();
        return false;
    }
    // "router-<n>.json", in the order of n.
    std::vector<std::pair<unsigned long, fs::path>> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, ec)) {
        const std::string name = entry.path().filename().string();
        // "router-" and ".json" take 12 characters, so 13 or more leave at least one digit:
        // "router-12.json" gives "12".
        if (name.size() < 13 || name.rfind("router-", 0) != 0 || name.substr(name.size() - 5) != ".json") continue;
        const std::string digits = name.substr(7, name.size() - 12);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        files.emplace_back(std::strtoul(digits.c_str(), nullptr, 10), entry.path());
    }
    if (ec) {
        error = directory.string() + ": " + ec.message();
        return false;
    }
    // Sorted by number, so router-10 comes after router-9.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        // An empty directory is filled with the demo routers as router-1.json, router-2.json and
        // so on.
        std::size_t number = 1;
        for (RouterFlash& flash : DemoRouters()) {
            StoredRouter stored{RouterFile(directory, number++), std::move(flash)};
            if (!SaveRouterFile(stored.file, stored.flash, error)) return false;
            routers.push_back(std::move(stored));
        }
        return true;
    }
    for (const auto& [number, file] : files) {
        StoredRouter stored{file, {}};
        // One unreadable file fails the whole load.
        if (!LoadRouterFile(file, stored.flash, error)) return false;
        routers.push_back(std::move(stored));
    }
    return true;
}

fs::path DefaultStateDirectory() {
    // Only absolute paths count; otherwise the directory falls back to one under HOME, and then to
    // a path relative to the working directory.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/')
        return fs::path(xdg) / "velmond-sim";
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        return fs::path(home) / ".local" / "state" / "velmond-sim";
    return fs::path("velmond-sim-state");
}

}  // namespace kaldex::sim
