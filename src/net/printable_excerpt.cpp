/*
 * Copies text up to max_bytes of input, passing decodable UTF-8 through and writing undecodable
 * bytes and characters flagged by hides_or_reorders_text as escapes. An ellipsis marks input left
 * out.
 */
#include "net/printable_excerpt.h"

#include <cstdint>

#include "base/hidden_characters.h"
#include "base/utf8.h"

namespace tovi::net {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void append_escaped(std::string& out, char32_t cp) {
    if (cp == '\n') {
        out += "\\n";
    } else if (cp == '\r') {
        out += "\\r";
    } else if (cp == '\t') {
        out += "\\t";
    } else if (cp < 0x80) {
        out += "\\x";
        // High then low nibble, so 0x1B gives "\x1B".
        out += kHex[cp >> 4];
        out += kHex[cp & 0x0F];
    } else {
        // Four digits where they hold it, else eight ("\U000E0001"): a tag
        // character must not read as the control U+0001.
        const int digits = cp > 0xFFFF ? 8 : 4;
        out += digits == 8 ? "\\U" : "\\u";
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            out += kHex[(cp >> shift) & 0x0F];
    }
}

}  // namespace

std::string printable_excerpt(std::string_view text, std::size_t max_bytes) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        const std::size_t length = utf8_sequence_at(text.substr(i), cp);
        // A zero length counts as one undecodable byte, so the loop always advances.
        const std::size_t taken = length == 0 ? 1 : length;
        // The limit counts input bytes, not output; a sequence that would cross it is dropped
        // whole, never split.
        if (i + taken > max_bytes) break;
        const std::string_view raw = text.substr(i, taken);
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else if (hides_or_reorders_text(cp)) {
            append_escaped(out, cp);
        } else {
            out += raw;
        }
        i += taken;
    }
    // Added only when input remains unread.
    if (i < text.size()) out += "\xE2\x80\xA6";  // …
    return out;
}

}  // namespace tovi::net
