#pragma once
// RFC 3339 timestamps ("pub_date" of the release manifest).

#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace tovi::updates {

struct Timestamp {
    std::int64_t unix_seconds = 0;  // UTC
    std::uint32_t nanoseconds = 0;
    std::int32_t offset_minutes = 0;  // the UTC offset as written
    std::string text;                 // as received
    bool operator==(const Timestamp&) const = default;
};

// Strict parser; the error is a plain explanation of the first problem found.
Expected<Timestamp, std::string> parse_rfc3339(std::string_view text);

}  // namespace tovi::updates
