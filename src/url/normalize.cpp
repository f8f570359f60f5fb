// NFC after UAX #15: decompose fully, put each run of non-starters in
// combining class order, then compose each mark with the last starter it is
// not blocked from.
//
// While it works, each code point carries what the normalizer needs of it in
// the bits above the 21 a code point takes, so each is looked up once.

#include "url/normalize.h"

#include <algorithm>
#include <cstdint>

#include "url/unicode_tables.h"

namespace tovi::url {
namespace {

// Hangul syllables decompose and compose by arithmetic, not by table.
constexpr char32_t s_base = 0xAC00, l_base = 0x1100, v_base = 0x1161, t_base = 0x11A7;
constexpr char32_t l_count = 19, v_count = 21, t_count = 28;
constexpr char32_t n_count = v_count * t_count, s_count = l_count * n_count;

constexpr int class_shift = 21;
constexpr char32_t code_point_mask = (1u << class_shift) - 1;
constexpr char32_t composes_bit = 1u << 29;

char32_t packed(char32_t c, const NfcProperties& p) {
    return c | (static_cast<char32_t>(p.combining_class) << class_shift) |
           (p.composes_with_previous ? composes_bit : 0);
}
char32_t packed(char32_t c) {
    return packed(c, nfc_properties(c));
}
char32_t code_point_of(char32_t p) {
    return p & code_point_mask;
}
int class_of(char32_t p) {
    return static_cast<int>((p >> class_shift) & 0xFF);
}

void decompose_into(char32_t c, std::u32string& out) {
    if (c >= s_base && c < s_base + s_count) {
        const char32_t index = c - s_base;
        out += packed(l_base + index / n_count);
        out += packed(v_base + (index % n_count) / t_count);
        if (index % t_count != 0) out += packed(t_base + index % t_count);
        return;
    }
    const NfcProperties properties = nfc_properties(c);
    if (!properties.decomposes) {
        out += packed(c, properties);
        return;
    }
    for (char32_t part : canonical_decomposition(c)) out += packed(part);
}

char32_t compose(char32_t first, char32_t second) {
    if (first >= l_base && first < l_base + l_count && second >= v_base &&
        second < v_base + v_count)
        return s_base + ((first - l_base) * v_count + (second - v_base)) * t_count;
    if (first >= s_base && first < s_base + s_count && (first - s_base) % t_count == 0 &&
        second > t_base && second < t_base + t_count)
        return first + (second - t_base);
    return primary_composite(first, second);
}

// Stable sort of every run of non-starters by combining class. A run can be
// as long as the input, so it is sorted, not bubbled.
void order_marks(std::u32string& text) {
    auto by_class = [](char32_t a, char32_t b) { return class_of(a) < class_of(b); };
    std::size_t i = 0;
    while (i < text.size()) {
        if (class_of(text[i]) == 0) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && class_of(text[end]) != 0) ++end;
        if (end - i > 1 &&
            !std::is_sorted(text.begin() + static_cast<std::ptrdiff_t>(i),
                            text.begin() + static_cast<std::ptrdiff_t>(end), by_class))
            std::stable_sort(text.begin() + static_cast<std::ptrdiff_t>(i),
                             text.begin() + static_cast<std::ptrdiff_t>(end), by_class);
        i = end;
    }
}

// Composes in place and drops the carried bits.
void compose_in_place(std::u32string& text) {
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t starter = none;
    // Class of the last code point kept after the starter; -1 while the
    // starter is the last one kept.
    int last_class = -1;
    std::size_t write = 0;
    for (std::size_t read = 0; read < text.size(); ++read) {
        const char32_t p = text[read];
        const char32_t c = code_point_of(p);
        const int klass = class_of(p);
        if (starter != none && (p & composes_bit) != 0 &&
            (last_class == -1 || last_class < klass)) {
            if (const char32_t composite = compose(text[starter], c); composite != 0) {
                // A primary composite is a starter; whether it composes with
                // what precedes it no longer matters.
                text[starter] = composite;
                continue;
            }
        }
        if (klass == 0) {
            starter = write;
            last_class = -1;
        } else {
            last_class = klass;
        }
        text[write++] = c;
    }
    text.resize(write);
}

}  // namespace

std::u32string to_nfc(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size() + text.size() / 4);
    for (char32_t c : text) decompose_into(c, out);
    order_marks(out);
    compose_in_place(out);
    return out;
}

bool is_nfc(std::u32string_view text) {
    if (std::none_of(text.begin(), text.end(), may_change_under_nfc)) return true;
    return to_nfc(text) == text;
}

}  // namespace tovi::url
