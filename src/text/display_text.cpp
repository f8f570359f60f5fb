#include "text/display_text.h"

#include "base/hidden_characters.h"
#include "base/utf8.h"

namespace tovi::text {

std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xc0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

std::string display_text(std::string_view text, char replacement, std::size_t max_bytes) {
    // Every input byte gives at least a quarter of a byte of output (a
    // hidden character of four bytes, a tag, becomes one), so what lies
    // beyond four times the limit is never shown: it is not repaired either.
    if (max_bytes < text.size() / 4) text = text.substr(0, 4 * max_bytes + 4);
    const std::string valid = replace_invalid_utf8(text);
    std::string shown;
    char32_t c = 0;
    for (std::size_t i = 0, length = 0; i < valid.size() && shown.size() < max_bytes; i += length) {
        length = utf8_sequence_at(std::string_view(valid).substr(i), c);
        const bool replaced = hides_or_reorders_text(c);
        if (shown.size() + (replaced ? 1 : length) > max_bytes) break;
        if (replaced)
            shown += replacement;
        else
            shown.append(valid, i, length);
    }
    return shown;
}

}  // namespace tovi::text
