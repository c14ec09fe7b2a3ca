// The exporter's durations and listen address.

#include <gtest/gtest.h>

#include "exporter/options.h"

namespace kaldex::exporter {
namespace {

// Each case pairs a text with the milliseconds ParseDuration must give, -1 meaning refused: units
// go from hours down to milliseconds, each at most once ("30s5m" and "1s1s" are refused), a bare
// number counts as seconds ("10" gives 10000, "0.5" gives 500) but a fraction takes no unit
// ("1.5s" is refused), and 168h, 604800000 ms, is the largest accepted.
TEST(ExporterOptions, Durations) {
    struct Case {
        const char* text;
        long long ms;  // -1: refused
    };
    const Case cases[] = {
        {"500ms", 500},
        {"30s", 30000},
        {"5m", 300000},
        {"1h", 3600000},
        {"1h30m", 5400000},
        {"1m30s", 90000},
        {"2s250ms", 2250},
        {"0", 0},
        {"10", 10000},
        {"0.5", 500},
        {"", -1},
        {"s", -1},
        {"5", 5000},
        {"5x", -1},
        {"30s5m", -1},
        {"1.5s", -1},
        {"-1s", -1},
        {"1s1s", -1},
        {".5", -1},
        {"5.", -1},
        {"1.2.3", -1},
        {"169h", -1},
        {"168h", 604800000},
    };
    for (const Case& c : cases) {
        const auto value = ParseDuration(c.text);
        if (c.ms < 0) {
            EXPECT_FALSE(value) << c.text;
        } else {
            // ASSERT rather than EXPECT, so a refused value is never dereferenced on the next
            // line.
            ASSERT_TRUE(value) << c.text;
            EXPECT_EQ(value->count(), c.ms) << c.text;
        }
    }
}

TEST(ExporterOptions, ListenAddresses) {
    for (const char* good : {"127.0.0.1:9532", "0.0.0.0:0", "[::1]:9532", "[::]:65535"})
        EXPECT_EQ(ParseListen(good).value_or(""), good);
    for (const char* bad : {"9532", ":9532", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "localhost:9532",
                            "127.0.0.1:95x", "[::1:9532", "[zz]:1", "::1:9532"})
        EXPECT_FALSE(ParseListen(bad)) << bad;
}

}  // namespace
}  // namespace kaldex::exporter
