/*
 * Checks parse_rfc3339 with two tables: accepted timestamps must yield the expected Unix seconds,
 * nanoseconds and offset and keep their input text unchanged, and rejected ones must give an error
 * containing a given phrase. The expected seconds are the UTC instant, so rows that differ only in
 * offset share one value.
 */
#include "updates/release/timestamp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovi::updates {
namespace {

TEST(Rfc3339, Accepts) {
    struct Case {
        const char* text;
        std::int64_t unix_seconds;
        std::uint32_t nanoseconds;
        std::int32_t offset_minutes;
    };
    // 1714566600 is 2024-05-01 12:30 UTC; 14:30+02:00 subtracts 120 minutes and 07:00-05:30 adds
    // 330 to reach it, and -00:00 counts as offset 0. A leap second is held at the last nanosecond
    // of 23:59:59 UTC, 1483228799 seconds plus 999999999.
    const std::vector<Case> cases = {
        {"1970-01-01T00:00:00Z", 0, 0, 0},
        {"2024-05-01T12:30:00Z", 1714566600, 0, 0},
        {"2024-05-01t12:30:00z", 1714566600, 0, 0},
        {"2024-05-01T14:30:00+02:00", 1714566600, 0, 120},
        {"2024-05-01T07:00:00-05:30", 1714566600, 0, -330},
        {"2024-05-01T12:30:00-00:00", 1714566600, 0, 0},
        {"2024-05-01T12:30:00.5Z", 1714566600, 500000000, 0},
        {"2024-05-01T12:30:00.123456789Z", 1714566600, 123456789, 0},
        {"2024-05-01T12:30:00.1234567891234Z", 1714566600, 123456789, 0},
        {"2024-02-29T00:00:00Z", 1709164800, 0, 0},
        {"2000-02-29T00:00:00Z", 951782400, 0, 0},
        {"1969-12-31T23:59:59Z", -1, 0, 0},
        {"0000-01-01T00:00:00Z", -62167219200, 0, 0},
        {"9999-12-31T23:59:59Z", 253402300799, 0, 0},
        // Leap seconds: the last second of a UTC day, whatever the offset.
        {"2016-12-31T23:59:60Z", 1483228799, 999999999, 0},
        {"2017-01-01T00:59:60+01:00", 1483228799, 999999999, 60},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339(c.text);
        ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error();
        EXPECT_EQ(t->unix_seconds, c.unix_seconds) << c.text;
        EXPECT_EQ(t->nanoseconds, c.nanoseconds) << c.text;
        EXPECT_EQ(t->offset_minutes, c.offset_minutes) << c.text;
        // The original text is kept verbatim, lower-case t and z included.
        EXPECT_EQ(t->text, c.text);
    }
}

TEST(Rfc3339, RejectsWithReason) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text;
        const char* reason;  // part of the explanation
    };
    // Leap seconds are accepted only at 23:59:60 UTC: 23:59:60+01:00 is 22:59:60 UTC and fails,
    // and 1900 is no leap year because it is a century not divisible by 400.
    const std::vector<Case> cases = {
        {"", "year must be four digits"},
        {"2024-05-01", "expected 'T'"},
        {"2024-05-01 12:30:00Z", "expected 'T'"},
        {"2024-05-01T12:30Z", "expected ':' after the minute"},
        {"2024-05-01T12:30:00", "expected 'Z' or a numeric offset"},
        {"2024-05-01T12:30:00+0200", "expected ':' in the offset"},
        {"2024-05-01T12:30:00+2:00", "offset hour must be two digits"},
        {"2024-05-01T12:30:00+24:00", "offset hour 24"},
        {"2024-05-01T12:30:00+02:60", "offset minute 60"},
        {"2024-05-01T12:30:00.Z", "digits after '.'"},
        {"2024-05-01T12:30:00,5Z", "expected 'Z'"},
        {"2024-05-01T12:30:00ZZ", "after the offset"},
        {"2024-05-01T12:30:00Z ", "after the offset"},
        {"24-05-01T12:30:00Z", "year must be four digits"},
        {"+2024-05-01T12:30:00Z", "year must be four digits"},
        {"2024-5-01T12:30:00Z", "month must be two digits"},
        {"2024-00-01T12:30:00Z", "month 0 "},
        {"2024-13-01T12:30:00Z", "month 13"},
        {"2024-04-31T12:30:00Z", "day 31 does not exist in 2024-04"},
        {"2023-02-29T12:30:00Z", "day 29 does not exist in 2023-02"},
        {"1900-02-29T12:30:00Z", "day 29 does not exist in 1900-02"},
        {"2024-05-00T12:30:00Z", "day 0"},
        {"2024-05-01T24:00:00Z", "hour 24"},
        {"2024-05-01T12:60:00Z", "minute 60"},
        {"2024-05-01T12:30:61Z", "second 61"},
        {"2024-05-01T12:30:60Z", "leap second"},
        {"2016-12-31T23:59:60+01:00", "leap second"},
        {"2024-05-01T12:30:00\xc2\xa0Z", "byte 0xc2"},
        {"2024-05-01\x00T12:30:00Z"sv, "byte 0x00"},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339(c.text);
        ASSERT_FALSE(t.has_value()) << c.text;
        EXPECT_NE(t.error().find(c.reason), std::string::npos) << c.text << " -> " << t.error();
    }
}

}  // namespace
}  // namespace tovi::updates
