#include "text/display_text.h"

#include "base/hidden_characters.h"
#include "base/utf8.h"

namespace tovi::text {
namespace {

constexpr std::string_view joiner_utf8 = "\u200D";

// A skin tone after an emoji ("👍🏽"): the emoji goes on.
bool is_emoji_modifier(char32_t c) {
    return c >= 0x1F3FB && c <= 0x1F3FF;
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xc0) == 0x80) --bytes;
    std::string_view prefix = text.substr(0, bytes);
    // A joiner whose pictograph was cut off would be left hidden at the end.
    while (prefix.ends_with(joiner_utf8)) prefix.remove_suffix(joiner_utf8.size());
    return prefix;
}

std::string display_text(std::string_view text, char replacement, std::size_t max_bytes) {
    // Every input byte gives at least a quarter of a byte of output (a
    // hidden character of four bytes, a tag, becomes one), so what lies
    // beyond four times the limit is never shown: it is not repaired either.
    if (max_bytes < text.size() / 4) text = text.substr(0, 4 * max_bytes + 4);
    const std::string valid = replace_invalid_utf8(text);
    const std::string_view all(valid);
    std::string shown;
    // The last code point shown as it is (0 after a replacement), and
    // whether what is shown ends in an emoji a joiner may extend.
    char32_t previous = 0;
    bool in_emoji = false;
    char32_t c = 0;
    for (std::size_t i = 0, length = 0; i < valid.size() && shown.size() < max_bytes; i += length) {
        length = utf8_sequence_at(all.substr(i), c);
        bool replaced = hides_or_reorders_text(c);
        if (replaced && (c == emoji_presentation || c == text_presentation)) {
            // Right after a pictograph it picks how the emoji is drawn.
            replaced = !is_extended_pictographic(previous);
        } else if (replaced && c == zero_width_joiner && in_emoji) {
            // Between an emoji and a pictograph it joins them into one
            // picture: both are kept, or neither fits.
            char32_t next = 0;
            const std::size_t next_length = utf8_sequence_at(all.substr(i + length), next);
            if (next_length > 0 && is_extended_pictographic(next)) {
                replaced = false;
                length += next_length;
                c = next;
            }
        }
        if (shown.size() + (replaced ? 1 : length) > max_bytes) break;
        if (replaced)
            shown += replacement;
        else
            shown.append(valid, i, length);
        in_emoji = !replaced && (is_extended_pictographic(c) ||
                                 (in_emoji && (c == emoji_presentation || is_emoji_modifier(c))));
        previous = replaced ? 0 : c;
    }
    return shown;
}

}  // namespace tovi::text
