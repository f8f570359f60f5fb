/*
 * Checks, repairs and decodes UTF-8 byte strings. valid_sequence_at is the scanner shared by
 * is_valid_utf8 and replace_invalid_utf8: it either accepts one whole well-formed sequence or
 * reports how many bytes make up the ill-formed prefix to replace. utf8_sequence_at decodes on its
 * own terms: it assembles the code point first and then rejects overlong, surrogate and
 * out-of-range values.
 */
#include "base/utf8.h"

namespace tovi {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 with `consumed` set to the
// length of the maximal ill-formed subpart to replace.
std::size_t valid_sequence_at(std::string_view s, std::size_t i, std::size_t& consumed) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    // Bounds for the first continuation byte only, narrowed per lead byte below; the loop widens
    // them back to 80..BF after that byte.
    unsigned char lower = 0x80, upper = 0xbf;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        need = 1;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        need = 2;
        if (b0 == 0xe0) lower = 0xa0;  // overlong
        if (b0 == 0xed) upper = 0x9f;  // surrogates
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        need = 3;
        if (b0 == 0xf0) lower = 0x90;  // overlong
        if (b0 == 0xf4) upper = 0x8f;  // above U+10FFFF
    } else {
        // Bytes 80..C1 and F5..FF can never start a sequence, so each is replaced alone.
        consumed = 1;
        return 0;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) break;
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < lower || b > upper) break;
        lower = 0x80;
        upper = 0xbf;
    }
    if (k == need + 1) return need + 1;
    // k counts the lead plus the continuation bytes accepted. For example, E2 82 at the end of the
    // input stops with k=2, so those two bytes become one U+FFFD.
    consumed = k;
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t consumed = 0;
        const std::size_t n = valid_sequence_at(s, i, consumed);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view s) {
    std::string out;
    // Only a capacity hint: each bad byte can turn into three output bytes, so the output may
    // still grow past it.
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t consumed = 0;
        const std::size_t n = valid_sequence_at(s, i, consumed);
        if (n > 0) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            // The UTF-8 encoding of U+FFFD.
            out += "\xEF\xBF\xBD";
            i += consumed;
        }
    }
    return out;
}

std::size_t utf8_sequence_at(std::string_view s, char32_t& code_point) {
    // Reads s[0] unchecked, so the caller must pass a non-empty view.
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        code_point = b0;
        return 1;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Range checks come after decoding: C0 80 decodes to 0, below min 0x80, and F4 90 80 80
    // decodes to 0x110000; both give 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    code_point = cp;
    return length;
}

}  // namespace tovi
