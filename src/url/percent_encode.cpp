/*
 * Turns each "%" followed by two hex digits into the byte they spell, and copies every other byte
 * unchanged.
 */
#include "url/percent_encode.h"

#include "base/ascii.h"

namespace tovi::url {

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_digit_value(s[i + 1]) >= 0 &&
            hex_digit_value(s[i + 2]) >= 0) {
            // For example, "%41" gives 4*16+1 = 65.
            out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace tovi::url
