#include "net/printable_excerpt.h"

#include <cstdint>

namespace tovi::net {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Length of the well-formed UTF-8 sequence at the start of `s` (1 to 4), or
// 0 when it is not one: a stray continuation byte, an overlong form, a
// surrogate, a value above U+10FFFF or a sequence cut short.
std::size_t sequence_length(std::string_view s, char32_t& code_point) {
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
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    code_point = cp;
    return length;
}

// Characters that would change how the message around them is shown.
bool needs_escape(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F || cp == 0x061C;
}

void append_escaped(std::string& out, char32_t cp) {
    if (cp == '\n') {
        out += "\\n";
    } else if (cp == '\r') {
        out += "\\r";
    } else if (cp == '\t') {
        out += "\\t";
    } else if (cp < 0x80) {
        out += "\\x";
        out += kHex[cp >> 4];
        out += kHex[cp & 0x0F];
    } else {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0x0F];
    }
}

}  // namespace

std::string printable_excerpt(std::string_view text, std::size_t max_bytes) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        const std::size_t length = sequence_length(text.substr(i), cp);
        const std::size_t taken = length == 0 ? 1 : length;
        if (i + taken > max_bytes) break;
        const std::string_view raw = text.substr(i, taken);
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else if (needs_escape(cp)) {
            append_escaped(out, cp);
        } else {
            out += raw;
        }
        i += taken;
    }
    if (i < text.size()) out += "\xE2\x80\xA6";  // …
    return out;
}

}  // namespace tovi::net
