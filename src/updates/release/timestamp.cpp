/*
 * Parses a strict RFC 3339 date-time into a Timestamp holding UTC seconds, nanoseconds, the
 * written offset and the original text. A Reader cursor consumes fixed-width digit groups and
 * single literal characters, and leaves its position unchanged when one fails. parse_rfc3339 reads
 * each field in order and calls next() before each part, so an error reports where that part
 * starts. Each field is range-checked, including the day against the month's length in that year.
 * The offset converts the local time to UTC through days_from_civil, and second 60 is accepted
 * only at 23:59 UTC.
 */
#include "updates/release/timestamp.h"

namespace tovi::updates {
namespace {

// Gregorian rule: 1900 is not a leap year, 2000 and 2024 are.
bool is_leap_year(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(std::int64_t year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The caller has already checked month against 1..12, so days[month - 1] stays in range.
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    // Counts January and February as the end of the previous year so the leap day falls last;
    // tracing 1970-01-01 gives y=1969, era=4, yoe=369, doy=306, doe=135080, and
    // 4*146097+135080-719468 = 0.
    y -= m <= 2;
    // Rounds the era down for negative years, which year 0000 in January reaches after the
    // decrement above.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::size_t position() const { return pos_; }
    bool at_end() const { return pos_ == text_.size(); }
    char peek() const { return at_end() ? '\0' : text_[pos_]; }

    // Exactly `count` digits, or nothing is consumed.
    bool digits(int count, int& value) {
        // On a short or non-digit group nothing is consumed, so peek() and the error position
        // point at the group's first character.
        if (text_.size() - pos_ < static_cast<std::size_t>(count)) return false;
        int v = 0;
        for (int i = 0; i < count; ++i) {
            const char c = text_[pos_ + i];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        pos_ += count;
        value = v;
        return true;
    }

    bool literal(char c) {
        if (at_end() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    // Callers use this only after peek() has shown a character, so pos_ never passes the end.
    void skip() { ++pos_; }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::string describe(char c) {
    // Printable ASCII is quoted; anything else is shown as hex, e.g. a space becomes "byte 0x20".
    if (c >= 0x21 && c <= 0x7e) return std::string("'") + c + "'";
    static constexpr char hex[] = "0123456789abcdef";
    const auto b = static_cast<unsigned char>(c);
    return std::string("byte 0x") + hex[b >> 4] + hex[b & 15];
}

}  // namespace

Expected<Timestamp, std::string> parse_rfc3339(std::string_view text) {
    Reader in(text);
    // Where the part being read starts, so that a range error points at it.
    std::size_t at = 0;
    // Every message gets the current `at` and an example of a valid date-time appended.
    const auto fail = [&](const std::string& why) -> Unexpected<std::string> {
        return unexpected(why + " (at position " + std::to_string(at) +
                          "; expected an RFC 3339 date-time such as 2024-05-01T12:30:00Z)");
    };
    const auto next = [&] { at = in.position(); };
    const auto found = [&] {
        return in.at_end() ? std::string("the end of the text") : describe(in.peek());
    };

    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    next();
    if (!in.digits(4, year)) return fail("the year must be four digits, found " + found());
    next();
    if (!in.literal('-')) return fail("expected '-' after the year, found " + found());
    next();
    if (!in.digits(2, month)) return fail("the month must be two digits, found " + found());
    if (month < 1 || month > 12) return fail("month " + std::to_string(month) + " is not 01 to 12");
    next();
    if (!in.literal('-')) return fail("expected '-' after the month, found " + found());
    next();
    if (!in.digits(2, day)) return fail("the day must be two digits, found " + found());
    // Uses the parsed year's month length, so 2023-02-29 is refused and 2024-02-29 is accepted.
    if (day < 1 || day > days_in_month(year, month)) {
        return fail("day " + std::to_string(day) + " does not exist in " + std::to_string(year) +
                    "-" + (month < 10 ? "0" : "") + std::to_string(month));
    }
    next();
    // RFC 3339 allows a lowercase 't', and likewise 'z' below.
    if (!(in.literal('T') || in.literal('t'))) {
        return fail("expected 'T' between date and time, found " + found());
    }
    next();
    if (!in.digits(2, hour)) return fail("the hour must be two digits, found " + found());
    if (hour > 23) return fail("hour " + std::to_string(hour) + " is not 00 to 23");
    next();
    if (!in.literal(':')) return fail("expected ':' after the hour, found " + found());
    next();
    if (!in.digits(2, minute)) return fail("the minute must be two digits, found " + found());
    if (minute > 59) return fail("minute " + std::to_string(minute) + " is not 00 to 59");
    next();
    if (!in.literal(':')) return fail("expected ':' after the minute, found " + found());
    next();
    // Saved because the leap-second check runs after the offset is parsed, when `at` has moved on.
    const std::size_t second_at = at;
    if (!in.digits(2, second)) return fail("the second must be two digits, found " + found());
    // Second 60 passes here and is checked once the UTC minute is known.
    if (second > 60) return fail("second " + std::to_string(second) + " is not 00 to 60");

    std::uint32_t nanoseconds = 0;
    next();
    if (in.literal('.')) {
        int digit = 0, count = 0;
        while (in.digits(1, digit)) {
            // Digits beyond nanoseconds are valid but carry nothing we keep.
            if (count < 9) nanoseconds = nanoseconds * 10 + static_cast<std::uint32_t>(digit);
            ++count;
        }
        if (count == 0) return fail("expected digits after '.', found " + found());
        // Pads to nine digits, so ".5" becomes 500000000 ns and ".123" becomes 123000000.
        for (int i = count; i < 9; ++i) nanoseconds *= 10;
    }

    int offset_minutes = 0;
    next();
    if (in.literal('Z') || in.literal('z')) {
        offset_minutes = 0;
    } else if (in.peek() == '+' || in.peek() == '-') {
        const bool negative = in.peek() == '-';
        // The sign is consumed before next(), so offset errors point at the offset hour.
        in.skip();
        int oh = 0, om = 0;
        next();
        if (!in.digits(2, oh)) return fail("the offset hour must be two digits, found " + found());
        if (oh > 23) return fail("offset hour " + std::to_string(oh) + " is not 00 to 23");
        next();
        if (!in.literal(':')) return fail("expected ':' in the offset, found " + found());
        next();
        if (!in.digits(2, om))
            return fail("the offset minute must be two digits, found " + found());
        if (om > 59) return fail("offset minute " + std::to_string(om) + " is not 00 to 59");
        // For example, "-05:30" gives -330.
        offset_minutes = (negative ? -1 : 1) * (oh * 60 + om);
    } else {
        return fail("expected 'Z' or a numeric offset such as +02:00, found " + found());
    }
    next();
    if (!in.at_end()) return fail("unexpected " + found() + " after the offset");

    const std::int64_t local_minutes =
        days_from_civil(year, month, day) * 1440 + hour * 60 + minute;
    // Subtracting the offset gives UTC: 12:00+02:00 is 10:00 UTC.
    const std::int64_t utc_minutes = local_minutes - offset_minutes;
    if (second == 60) {
        // A leap second is inserted only as the last second of a UTC day.
        const std::int64_t minute_of_day = ((utc_minutes % 1440) + 1440) % 1440;
        // 2016-12-31T23:59:60Z and 2017-01-01T00:59:60+01:00 both land on UTC minute 1439 and
        // pass.
        if (minute_of_day != 1439) {
            at = second_at;
            return fail("second 60 is a leap second, which only exists at 23:59 UTC");
        }
    }

    Timestamp t;
    if (second == 60) {
        // Held as the last instant of 23:59:59 so that it still orders before
        // the next day.
        t.unix_seconds = utc_minutes * 60 + 59;
        // Any fractional digits written on a leap second are dropped.
        t.nanoseconds = 999'999'999;
    } else {
        t.unix_seconds = utc_minutes * 60 + second;
        t.nanoseconds = nanoseconds;
    }
    t.offset_minutes = offset_minutes;
    // The text is kept as received, and Timestamp's operator== compares it too, so the same
    // instant written two ways compares unequal.
    t.text = std::string(text);
    return t;
}

}  // namespace tovi::updates
