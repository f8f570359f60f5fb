// NFC after UAX #15: decompose fully, put each run of non-starters in
// combining class order, then compose each mark with the last starter it is
// not blocked from.

#include "url/normalize.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "url/unicode_tables.h"

namespace tovi::url {
namespace {

// Hangul syllables decompose and compose by arithmetic, not by table.
constexpr char32_t s_base = 0xAC00, l_base = 0x1100, v_base = 0x1161, t_base = 0x11A7;
constexpr char32_t l_count = 19, v_count = 21, t_count = 28;
constexpr char32_t n_count = v_count * t_count, s_count = l_count * n_count;

void decompose_into(char32_t c, std::u32string& out) {
    if (c >= s_base && c < s_base + s_count) {
        const char32_t index = c - s_base;
        out += l_base + index / n_count;
        out += v_base + (index % n_count) / t_count;
        if (index % t_count != 0) out += t_base + index % t_count;
        return;
    }
    const std::u32string_view decomposition = canonical_decomposition(c);
    if (decomposition.empty())
        out += c;
    else
        out += decomposition;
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
    struct Mark {
        std::uint8_t klass;
        char32_t c;
    };
    std::vector<Mark> run;
    std::size_t i = 0;
    while (i < text.size()) {
        if (combining_class(text[i]) == 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        run.clear();
        while (end < text.size()) {
            const std::uint8_t klass = combining_class(text[end]);
            if (klass == 0) break;
            run.push_back({klass, text[end]});
            ++end;
        }
        if (run.size() > 1) {
            std::stable_sort(run.begin(), run.end(),
                             [](const Mark& a, const Mark& b) { return a.klass < b.klass; });
            for (std::size_t k = 0; k < run.size(); ++k) text[i + k] = run[k].c;
        }
        i = end;
    }
}

void compose_in_place(std::u32string& text) {
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t starter = none;
    // Class of the last code point kept after the starter; -1 while the
    // starter is the last one kept.
    int last_class = -1;
    std::size_t write = 0;
    for (std::size_t read = 0; read < text.size(); ++read) {
        const char32_t c = text[read];
        const int klass = combining_class(c);
        if (starter != none && (last_class == -1 || last_class < klass)) {
            if (const char32_t composite = compose(text[starter], c); composite != 0) {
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
