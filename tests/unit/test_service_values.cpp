// Service texts typed into a filter rule, turned into the record's protocol
// and port, and back into text.

#include <gtest/gtest.h>

#include <optional>
#include <string>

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
        SCOPED_TRACE(c.text);
        const auto value = RouterServiceValueOf(c.text);
        ASSERT_EQ(value.has_value(), c.value.has_value());
        if (value) {
            EXPECT_EQ(value->protocol, c.value->protocol);
            EXPECT_EQ(value->port, c.value->port);
        }
    }
}

// Whatever a record shows reads back to the same protocol and port.
TEST(RouterServiceValues, RecordTextReadsBack) {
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

}  // namespace
}  // namespace kaldex::test
