// Service texts typed into a filter rule, turned into the record's protocol
// and port, and back into text.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <optional>
#include <string>
#include <vector>

#include "config/service_text.h"
#include "support/fake_services.h"

namespace kaldex::test {
namespace {

TEST(RouterServiceValues, TextToRecord) {
    FakeNetworkDatabase database;
    ScopedNetworkDatabase scoped(database);
    struct Case {
        const char* text;
        std::optional<ServiceValue> value;  // nullopt: refused
    };
    const Case cases[] = {
        {"", ServiceValue{0, 0}},
        {"ALL", ServiceValue{0, 0}},
        {"alle", ServiceValue{0, 0}},
        {"Alle", ServiceValue{0, 0}},
        {"ftp", ServiceValue{6, 21}},
        {"ntp", ServiceValue{17, 123}},
        {"0x50/tcp", ServiceValue{6, 80}},
        {"0120/udp", ServiceValue{17, 80}},
        {"65535/udp", ServiceValue{17, 65535}},
        {"0/icmp", ServiceValue{1, 0}},
        // The router's port field has 16 bits: 65616 would become port 80.
        {"65616/tcp", std::nullopt},
        {"0x10050/tcp", std::nullopt},
        {"99999999999999999999/tcp", std::nullopt},
        {"al", std::nullopt},
        {"80", std::nullopt},
        {"80/", std::nullopt},
        {"80/xyz", std::nullopt},
        {"-1/tcp", std::nullopt},
        {"odd", std::nullopt},  // its protocol is unknown
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the case's text to every failure below, since the table gives no other
        // hint of which case failed.
        SCOPED_TRACE(c.text);
        const auto value = RouterServiceValueOf(c.text);
        // Presence is compared first, and ASSERT returns from the whole test on a mismatch, so
        // c.value is only read when both sides hold a value; the remaining cases are then not run.
        ASSERT_EQ(value.has_value(), c.value.has_value());
        if (value) {
            EXPECT_EQ(value->protocol, c.value->protocol);
            EXPECT_EQ(value->port, c.value->port);
        }
    }
}

// Whatever a record shows reads back to the same protocol and port.
TEST(RouterServiceValues, RecordTextReadsBack) {
    // ServiceText is given "Alle" as the text for the pair {0, 0}; pairs the table knows come out
    // as names (6/80 as http, 17/123 as ntp), others as number/protocol. Each text is then read
    // back, so the two functions must agree on every case listed.
    FakeNetworkDatabase database;
    ScopedNetworkDatabase scoped(database);
    struct Case {
        ServiceValue value;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0}, "Alle"},   {{6, 80}, "http"},       {{6, 53}, "53/tcp"},
        {{17, 123}, "ntp"}, {{6, 8080}, "8080/tcp"}, {{17, 65535}, "65535/udp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = ServiceText(c.value.protocol, c.value.port, "Alle");
        EXPECT_EQ(text, c.text);
        const auto back = RouterServiceValueOf(text);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->protocol, c.value.protocol);
        EXPECT_EQ(back->port, c.value.port);
    }
}

// The system databases answer from tables read once; every answer must be
// the C library's own, first match in file order and aliases included, for
// each entry of this machine's files and for ports and names they lack.
TEST(SystemServiceDatabase, AnswersAsTheCLibrary) {
    struct Entry {
        std::string name;
        std::vector<std::string> aliases;
        int port;
        std::string protocol;
    };
    std::vector<Entry> entries;
    setservent(0);
    while (const servent* s = getservent()) {
        // The servent returned by getservent is overwritten by the next call, so its fields are
        // copied out; s_port is in network order, hence ntohs after narrowing it to 16 bits.
        Entry e{s->s_name, {}, ntohs(static_cast<std::uint16_t>(s->s_port)), s->s_proto};
        for (char** a = s->s_aliases; *a != nullptr; ++a) e.aliases.emplace_back(*a);
        entries.push_back(std::move(e));
    }
    endservent();
    if (entries.empty()) GTEST_SKIP() << "no services database on this machine";

    NetworkDatabase& db = SystemNetworkDatabase();
    // byPort and byName ask the C library directly and give the expected answers, turning a null
    // result into nullopt so they compare with the database's optionals.
    const auto byPort = [](int port, const char* protocol) -> std::optional<std::string> {
        const servent* s = getservbyport(htons(static_cast<std::uint16_t>(port)), protocol);
        if (s == nullptr) return std::nullopt;
        return std::string(s->s_name);
    };
    const auto byName = [](const std::string& name, const char* protocol) -> std::optional<int> {
        const servent* s = getservbyname(name.c_str(), protocol);
        if (s == nullptr) return std::nullopt;
        return ntohs(static_cast<std::uint16_t>(s->s_port));
    };
    // These two are appended after the file's entries so the same loop also checks answers the C
    // library may refuse; their expected results still come from the C library.
    entries.push_back({"no-such-service-here", {}, 1, "tcp"});
    entries.push_back({"ftp", {}, 65000, "udp"});
    for (const Entry& e : entries) {
        // A null protocol asks the C library for any protocol and is passed to the database as the
        // empty string; the entry's own protocol is tried as well as the fixed ones.
        for (const char* protocol : {static_cast<const char*>(nullptr), "tcp", "udp", "ddp", e.protocol.c_str()}) {
            const std::string p = protocol != nullptr ? protocol : "";
            SCOPED_TRACE(e.name + " " + std::to_string(e.port) + "/" + p);
            EXPECT_EQ(db.ServiceByPort(e.port, p), byPort(e.port, protocol));
            // Aliases are looked up as well as the main name; the expected port is the C library's
            // first match, which can differ from e.port when a name is listed under several
            // protocols.
            std::vector<std::string> names = e.aliases;
            names.push_back(e.name);
            for (const std::string& name : names) {
                const auto info = db.ServiceByName(name, p);
                EXPECT_EQ(info ? std::optional<int>(info->port) : std::nullopt, byName(name, protocol)) << name;
            }
        }
    }
    for (int number : {0, 1, 6, 17, 41, 58, 132, 200, 254, 255}) {
        const protoent* p = getprotobynumber(number);
        EXPECT_EQ(db.ProtocolName(number), p != nullptr ? std::optional<std::string>(p->p_name) : std::nullopt);
    }
    // Upper-case names are included so the database must follow the C library's handling of case,
    // whatever it is.
    for (const char* name : {"ip", "IP", "tcp", "TCP", "udp", "icmp", "ipv6-icmp", "xyz"}) {
        const protoent* p = getprotobyname(name);
        EXPECT_EQ(db.ProtocolNumber(name), p != nullptr ? std::optional<std::int32_t>(p->p_proto) : std::nullopt)
            << name;
    }
}

}  // namespace
}  // namespace kaldex::test
