#include "base/hidden_characters.h"

#include <algorithm>

namespace tovi {
namespace {

bool in_ranges(std::span<const CodePointRange> ranges, char32_t code_point) {
    // The first range that ends at or after the code point.
    auto found =
        std::lower_bound(ranges.begin(), ranges.end(), code_point,
                         [](const CodePointRange& range, char32_t cp) { return range.last < cp; });
    return found != ranges.end() && found->first <= code_point;
}

}  // namespace

bool hides_or_reorders_text(char32_t code_point) {
    // Most text is printable ASCII: answered without the search.
    if (code_point >= 0x20 && code_point < 0x7F) return false;
    return in_ranges(hidden_character_ranges(), code_point);
}

bool is_extended_pictographic(char32_t code_point) {
    if (code_point < 0xA9) return false;
    return in_ranges(extended_pictographic_ranges(), code_point);
}

}  // namespace tovi
