#include "shell/display_text.h"

#include "base/utf8.h"

namespace tovi::shell {
namespace {

// Characters that change how text is shown rather than what it says: the
// controls, and the bidirectional marks, embeddings, overrides and isolates
// that make "invoice\u202Efdp.exe" read as "invoiceexe.pdf".
bool disguises(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// The code point of the well-formed sequence at s[i], and its length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    length = b0 < 0x80 ? 1 : b0 < 0xe0 ? 2 : b0 < 0xf0 ? 3 : 4;
    char32_t c = length == 1 ? b0 : b0 & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    return c;
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xc0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

std::string display_text(std::string_view text, char replacement, std::size_t max_bytes) {
    const std::string valid = replace_invalid_utf8(text);
    std::string shown;
    for (std::size_t i = 0, length = 0; i < valid.size() && shown.size() < max_bytes; i += length) {
        const char32_t c = decode_at(valid, i, length);
        if (shown.size() + (disguises(c) ? 1 : length) > max_bytes) break;
        if (disguises(c))
            shown += replacement;
        else
            shown.append(valid, i, length);
    }
    return shown;
}

}  // namespace tovi::shell
