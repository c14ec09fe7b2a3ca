/*
 * Builds the demo routers' flash contents from constexpr tables. Each RouterRow holds plain
 * settings plus spans over its target, route and filter rows. DemoRouters turns every row into a
 * RouterFlash in table order, converting target rows through MakeTarget and copying routes and
 * filters unchanged. Addresses in the tables are written as dotted text and converted at compile
 * time by the _ip literal. BlankRouter gives a numbered router with no targets or routes and a
 * single accept-all filter row.
 */
#include "sim/demo_routers.h"

#include <span>
#include <string>
#include <string_view>

namespace kaldex::sim {

namespace {

// A dotted address read at compile time, so that a typo in the tables
// below does not build.
consteval Address operator""_ip(const char* text, std::size_t length) {
    Address address = 0;
    unsigned octet = 0;
    int digits = 0;
    int octets = 0;
    for (const char c : std::string_view(text, length)) {
        if (c >= '0' && c <= '9' && digits < 3) {
            octet = octet * 10 + static_cast<unsigned>(c - '0');
            ++digits;
        } else if (c == '.' && digits > 0 && octet <= 255 && octets < 3) {
            address = (address << 8) | octet;
            octet = 0;
            digits = 0;
            ++octets;
        } else {
            throw "not a dotted address";
        }
    }
    // The last octet has no dot after it, so its checks happen here.
    if (digits == 0 || octet > 255 || octets != 3) throw "not a dotted address";
    return (address << 8) | octet;
}

// The all-zero address, used in the tables both for unset addresses and for zero masks and
// matches.
constexpr Address kAny = 0;

// Values for dChannel and lineType: DSS1 is 1 and 1TR6 is 0; dial-up is 0 and the leased line is
// 1.
constexpr std::uint8_t kDss1 = 1;
constexpr std::uint8_t k1tr6 = 0;
constexpr std::uint8_t kDialUp = 0;
constexpr std::uint8_t kLeasedFv64s = 1;

// Standard IP protocol numbers, used in the filter rows' protocol slot.
constexpr std::uint8_t kTcp = 6;
constexpr std::uint8_t kUdp = 17;
constexpr std::uint8_t kReject = 0;
constexpr std::uint8_t kAccept = 1;

// Layer 2 of a target: its type and, for X.75 and HDLC, the link parameters.
struct Layer2 {
    // Every link parameter defaults to 0, which is what kPppLink and kHdlcLink leave in their
    // unset fields.
    std::uint8_t type = kPpp;
    std::uint16_t blocksize = 0;
    std::uint8_t addrA = 0;
    std::uint8_t addrB = 0;
    std::uint8_t modulo = 0;
    std::uint8_t windowsize = 0;
};

constexpr Layer2 kPppLink{kPpp};
// Fields in order: type, blocksize, addrA, addrB, modulo, windowsize.
constexpr Layer2 kX75Link{kX75, 1500, 3, 1, 8, 7};
constexpr Layer2 kHdlcLink{kHdlc, 1500};
// An older X.75 set-up that no built-in definition matches.
constexpr Layer2 kOldX75Link{kX75, 2048, 1, 3, 8, 2};

// A user id and its password; the target's field keeps them apart with a NUL.
struct Login {
    // A null user means no login at all, which LoginField turns into an empty field.
    const char* user = nullptr;
    const char* password = "";
};

// Rows set fields by designated initialisers in this order; unset fields keep these defaults, such
// as a timeout of 70 and no logins.
struct TargetRow {
    Address partner = 0;
    const char* phone = "";
    Layer2 layer2{};
    std::uint8_t layer3Type = kPpp;
    std::uint16_t timeout = 70;
    std::uint8_t manualOnly = 0;
    std::uint8_t bundling = 0;
    std::uint8_t compression = 0;
    Login sender{};
    Login receiver{};
};

// The spans point at namespace-scope constexpr arrays, so they stay valid for the whole run.
struct RouterRow {
    const char* name;
    HardwareAddress hardware;
    Address address;
    const char* phone;
    std::uint8_t dChannel;
    std::uint8_t lineType;
    const char* firmware;
    const char* password;
    Address exclusive;
    std::span<const TargetRow> targets;
    std::span<const Route> routes;    // netmask, match, gateway
    std::span<const Filter> filters;  // send mask and match, receive mask and match, protocol, action, port
};

// All masks and matches are zero, protocol and port are 0, and the action is accept. It ends
// Hamburg's filter list and is the only row of kOnlyAcceptTheRest.
constexpr Filter kAcceptTheRest{kAny, kAny, kAny, kAny, 0, kAccept, 0};

// The Hamburg and Bremen rows mirror each other: each one's sender login is the other's receiver
// login.
constexpr TargetRow kHamburgTargets[] = {
    {.partner = "10.2.0.1"_ip,
     .phone = "0421556677",
     .layer2 = kPppLink,
     .layer3Type = kPpp,
     .timeout = 70,
     .bundling = 1,
     .sender = {"hamburg", "Hh7rT2"},
     .receiver = {"bremen", "Br9xK4"}},
    {.partner = "10.3.0.1"_ip, .phone = "0511223344", .layer2 = kX75Link, .layer3Type = kT70nl, .timeout = 120},
    {.partner = "194.25.2.129"_ip,
     .phone = "0191011",
     .layer2 = kPppLink,
     .layer3Type = kPpp,
     .timeout = 60,
     .compression = 1,
     .sender = {"kaldex", "internet"}},
    {.partner = "10.9.0.5"_ip,
     .phone = "01715551234",
     .layer2 = kHdlcLink,
     .layer3Type = kNullLayer3,
     .timeout = 300,
     .manualOnly = 1},
};
constexpr Route kHamburgRoutes[] = {
    {"255.255.0.0"_ip, "10.2.0.0"_ip, "10.2.0.1"_ip},
    {"255.255.0.0"_ip, "10.3.0.0"_ip, "10.3.0.1"_ip},
    {"255.255.255.255"_ip, "10.9.0.5"_ip, "10.9.0.5"_ip},
    {kAny, kAny, "194.25.2.129"_ip},
};
constexpr Filter kHamburgFilters[] = {
    {kAny, kAny, kAny, kAny, kTcp, kReject, 23},
    {"255.255.255.0"_ip, "192.168.1.0"_ip, kAny, kAny, kTcp, kAccept, 25},
    {kAny, kAny, "255.255.255.255"_ip, "192.168.1.10"_ip, kUdp, kAccept, 53},
    {kAny, kAny, kAny, kAny, kTcp, kReject, 139},
    kAcceptTheRest,
};

constexpr TargetRow kBremenTargets[] = {
    {.partner = "10.1.0.1"_ip,
     .phone = "04030123400",
     .layer2 = kPppLink,
     .layer3Type = kPpp,
     .timeout = 70,
     .bundling = 1,
     .sender = {"bremen", "Br9xK4"},
     .receiver = {"hamburg", "Hh7rT2"}},
    {.partner = "194.25.2.129"_ip,
     .phone = "0191011",
     .layer2 = kPppLink,
     .layer3Type = kPpp,
     .timeout = 60,
     .manualOnly = 1},
};
constexpr Route kBremenRoutes[] = {
    {"255.0.0.0"_ip, "10.0.0.0"_ip, "10.1.0.1"_ip},
    {kAny, kAny, "194.25.2.129"_ip},
};
constexpr Filter kBremenFilters[] = {
    {"255.255.0.0"_ip, "10.1.0.0"_ip, "255.255.255.0"_ip, "192.168.2.0"_ip, 0, kAccept, 0},
    {kAny, kAny, "255.255.255.0"_ip, "192.168.2.0"_ip, kTcp, kAccept, 80},
    {kAny, kAny, kAny, kAny, 0, kReject, 0},
};

constexpr TargetRow kKielTargets[] = {
    {.partner = "10.1.0.1"_ip, .phone = "04030123400", .layer2 = kPppLink, .layer3Type = kPpp, .timeout = 90},
};
constexpr Route kKielRoutes[] = {{kAny, kAny, "10.1.0.1"_ip}};

// A timeout of 0 and the old X.75 parameters give the leased-line router a target unlike any on
// the dial-up routers.
constexpr TargetRow kLabTargets[] = {
    {.partner = "10.7.0.1"_ip, .phone = "0", .layer2 = kOldX75Link, .layer3Type = kT70nl, .timeout = 0},
};
constexpr Route kLabRoutes[] = {{"255.255.0.0"_ip, "10.7.0.0"_ip, "10.7.0.1"_ip}};

constexpr Filter kOnlyAcceptTheRest[] = {kAcceptTheRest};

constexpr RouterRow kDemoRouters[] = {
    {"Zentrale Hamburg",
     {0x00, 0x80, 0x12, 0x4E, 0x00, 0x01},
     "127.0.0.2"_ip,
     "04030123400",
     kDss1,
     kDialUp,
     "4.12",
     "",
     kAny,
     kHamburgTargets,
     kHamburgRoutes,
     kHamburgFilters},
    {"Filiale Bremen",
     {0x00, 0x80, 0x12, 0x4E, 0x00, 0x02},
     "127.0.0.3"_ip,
     "0421556677",
     k1tr6,
     kDialUp,
     "3.07",
     "geheim",
     kAny,
     kBremenTargets,
     kBremenRoutes,
     kBremenFilters},
    {"Filiale Kiel",
     {0x00, 0x80, 0x12, 0x4E, 0x00, 0x03},
     "127.0.0.4"_ip,
     "0431778899",
     kDss1,
     kDialUp,
     "4.12",
     "",
     "192.168.1.20"_ip,
     kKielTargets,
     kKielRoutes,
     kOnlyAcceptTheRest},
    {"Labor Festverbindung",
     {0x00, 0x80, 0x12, 0x4E, 0x00, 0x04},
     "127.0.0.5"_ip,
     "",
     kDss1,
     kLeasedFv64s,
     "4.12",
     "",
     kAny,
     kLabTargets,
     kLabRoutes,
     kOnlyAcceptTheRest},
};

// For example, {"u", "p"} gives the three-byte field u\0p. The embedded NUL survives because
// std::string keeps its own length.
std::string LoginField(const Login& login) {
    if (login.user == nullptr) return {};
    std::string field(login.user);
    field.push_back('\0');
    field.append(login.password);
    return field;
}

// Copies the row field by field, spreading Layer2 over the target's separate link fields and
// joining each login into one field.
Target MakeTarget(const TargetRow& row) {
    Target t;
    t.partner = row.partner;
    t.phone = row.phone;
    t.layer2Type = row.layer2.type;
    t.blocksize = row.layer2.blocksize;
    t.addrA = row.layer2.addrA;
    t.addrB = row.layer2.addrB;
    t.modulo = row.layer2.modulo;
    t.windowsize = row.layer2.windowsize;
    t.layer3Type = row.layer3Type;
    t.layer3[12] = 8;  // a fresh target's layer-3 block, as the state files default it
    t.timeout = row.timeout;
    t.manualOnly = row.manualOnly;
    t.bundling = row.bundling;
    t.compression = row.compression;
    t.senderPassword = LoginField(row.sender);
    t.receiverPassword = LoginField(row.receiver);
    return t;
}

// Demo tables have no holes.
template <class T, class Row, class Make>
Table<T> Dense(std::span<const Row> rows, Make make) {
    // Converts each row through make and appends it, so row i becomes entry i.
    Table<T> table;
    for (const Row& row : rows) table.emplace_back(make(row));
    return table;
}

template <class T>
Table<T> Dense(std::span<const T> rows) {
    // For rows that already have the table's type: a straight copy in the same order.
    return Table<T>(rows.begin(), rows.end());
}

}  // namespace

// Each call builds fresh flashes from the constant tables and returns them by value, so callers
// can change their copies, as the datagram target does with the address.
std::vector<RouterFlash> DemoRouters() {
    std::vector<RouterFlash> routers;
    for (const RouterRow& row : kDemoRouters) {
        RouterFlash flash;
        flash.name = row.name;
        flash.hardware = row.hardware;
        flash.address = row.address;
        flash.phone = row.phone;
        flash.dChannel = row.dChannel;
        flash.lineType = row.lineType;
        flash.firmware = row.firmware;
        flash.password = row.password;
        flash.exclusive = row.exclusive;
        flash.targets = Dense<Target>(row.targets, MakeTarget);
        flash.routes = Dense(row.routes);
        flash.filters = Dense(row.filters);
        routers.push_back(std::move(flash));
    }
    return routers;
}

RouterFlash BlankRouter(std::size_t number, Address address) {
    RouterFlash flash;
    flash.name = "Router " + std::to_string(number);
    // Byte 3 is 0x4F where every demo router has 0x4E, so a blank hardware address never equals a
    // demo one. The number fills the last two bytes big-endian, so 300 gives 01 2C, and numbers
    // above 65535 wrap.
    flash.hardware = {
        0x00, 0x80, 0x12, 0x4F, static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)};
    flash.address = address;
    flash.firmware = "4.12";
    flash.filters = Dense<Filter>(kOnlyAcceptTheRest);
    return flash;
}

}  // namespace kaldex::sim
