// Punycode with the RFC 3492 parameters. Both directions insert or count
// code points at arbitrary positions, which the textbook loops do in time
// quadratic in the label's length, and the label comes from a page: long
// labels resolve positions with a Fenwick tree (n log n), short ones in
// place or with the bits of one word.

#include "url/punycode.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tovi::url {
namespace {

constexpr std::uint32_t base = 36, t_min = 1, t_max = 26, skew = 38, damp = 700;
constexpr std::uint32_t initial_bias = 72, initial_n = 0x80;
// Every intermediate value stays below this; beyond it is an overflow.
constexpr std::uint64_t max_int = 0xFFFFFFFF;
// Labels up to this many code points need no allocation: decoding inserts
// in place, encoding counts with the bits of one word.
constexpr std::size_t short_label = 64;

std::uint32_t adapt(std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - t_min) * t_max) / 2) {
        delta /= base - t_min;
        k += base;
    }
    return static_cast<std::uint32_t>(k + (base - t_min + 1) * delta / (delta + skew));
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    if (k <= bias) return t_min;
    if (k >= bias + t_max) return t_max;
    return k - bias;
}

// 0-25 are a-z (or A-Z), 26-35 are 0-9; base for anything else.
std::uint32_t digit_value(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0') + 26;
    return base;
}

char digit_char(std::uint32_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

// Counts marked slots; 1-based internally.
class Fenwick {
  public:
    explicit Fenwick(std::size_t size) : tree_(size + 1, 0) {}
    void add(std::size_t slot, int amount) {
        for (std::size_t i = slot + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += amount;
    }
    // Marked slots among [0, end).
    std::size_t count_before(std::size_t end) const {
        long total = 0;
        for (std::size_t i = end; i > 0; i -= i & (~i + 1)) total += tree_[i];
        return static_cast<std::size_t>(total);
    }
    // The slot of the k-th marked slot (k from 1), when all counts are 0 or 1.
    std::size_t find(std::size_t k) const {
        std::size_t pos = 0;
        std::size_t step = 1;
        while (step * 2 < tree_.size()) step *= 2;
        for (; step > 0; step /= 2) {
            if (pos + step < tree_.size() && static_cast<std::size_t>(tree_[pos + step]) < k) {
                pos += step;
                k -= static_cast<std::size_t>(tree_[pos]);
            }
        }
        return pos;  // 0-based slot
    }

  private:
    std::vector<long> tree_;
};

}  // namespace

bool punycode_decode(std::string_view input, std::u32string& out) {
    out.clear();
    const std::size_t delimiter = input.rfind('-');
    // The basic code points are those before the last delimiter; with none
    // before it, a leading "-" is no delimiter but a (bad) digit.
    const std::size_t basic_count = delimiter == std::string_view::npos ? 0 : delimiter;
    for (std::size_t j = 0; j < basic_count; ++j)
        if (static_cast<unsigned char>(input[j]) >= 0x80) return false;

    // Each insertion as (position in the text of that moment, code point).
    struct Insertion {
        std::size_t position;
        char32_t c;
    };
    std::vector<Insertion> insertions;
    // A short input decodes to a short label: its code points go straight
    // into place.
    const bool direct = input.size() <= short_label;
    if (direct)
        for (std::size_t j = 0; j < basic_count; ++j) out += static_cast<unsigned char>(input[j]);
    std::size_t inserted = 0;
    std::uint64_t n = initial_n, i = 0;
    std::uint32_t bias = initial_bias;
    std::size_t in = basic_count > 0 ? basic_count + 1 : 0;
    while (in < input.size()) {
        const std::uint64_t old_i = i;
        std::uint64_t w = 1;
        for (std::uint32_t k = base;; k += base) {
            if (in >= input.size()) return false;
            const std::uint32_t digit = digit_value(input[in++]);
            if (digit >= base) return false;
            if (digit > (max_int - i) / w) return false;
            i += digit * w;
            const std::uint32_t t = threshold(k, bias);
            if (digit < t) break;
            if (w > max_int / (base - t)) return false;
            w *= base - t;
        }
        const std::uint64_t length = basic_count + inserted + 1;
        bias = adapt(i - old_i, length, old_i == 0);
        if (i / length > max_int - n) return false;
        n += i / length;
        i %= length;
        if (n < 0x80 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
        if (direct)
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
        else
            insertions.push_back({static_cast<std::size_t>(i), static_cast<char32_t>(n)});
        ++inserted;
        ++i;
    }
    if (direct) return true;

    // Later insertions take their final slots first; each earlier one then
    // lands in the free slot its position counts to, and the basic code
    // points fill what is left, in order.
    const std::size_t total = basic_count + insertions.size();
    out.assign(total, 0);
    Fenwick free_slots(total);
    for (std::size_t s = 0; s < total; ++s) free_slots.add(s, 1);
    for (std::size_t t = insertions.size(); t-- > 0;) {
        const std::size_t slot = free_slots.find(insertions[t].position + 1);
        out[slot] = insertions[t].c;
        free_slots.add(slot, -1);
    }
    std::size_t next_basic = 0;
    for (std::size_t s = 0; s < total && next_basic < basic_count; ++s)
        if (out[s] == 0) out[s] = static_cast<unsigned char>(input[next_basic++]);
    return true;
}

namespace {

void append_number(std::uint64_t q, std::uint32_t bias, std::string& out) {
    for (std::uint32_t k = base;; k += base) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        out += digit_char(static_cast<std::uint32_t>(t + (q - t) % (base - t)));
        q = (q - t) / (base - t);
    }
    out += digit_char(static_cast<std::uint32_t>(q));
}

// Counts the marked positions of a label of at most 64 code points.
class BitCounter {
  public:
    void add(std::size_t position, int) { bits_ |= std::uint64_t{1} << position; }
    std::size_t count_before(std::size_t end) const {
        const std::uint64_t below = end >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << end) - 1;
        return ones(bits_ & below);
    }

  private:
    // Without a popcount instruction in the baseline instruction set,
    // std::popcount becomes a library call; this is a few instructions.
    static std::size_t ones(std::uint64_t x) {
        x -= (x >> 1) & 0x5555555555555555;
        x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0F;
        return static_cast<std::size_t>((x * 0x0101010101010101) >> 56);
    }
    std::uint64_t bits_ = 0;
};

// The encoder's main loop over the non-basic code points, given in the
// order it emits them (by code point, then position). `smaller` has the
// basic code points' positions marked; it counts, for each emission, the
// code points below the current one that the textbook encoder's scan would
// pass over.
template <class Counter>
bool encode_in_order(std::u32string_view input, const std::uint64_t* order, std::size_t count,
                     std::size_t basic_count, Counter& smaller, std::string& out) {
    auto code_point = [&](std::size_t k) { return static_cast<char32_t>(order[k] >> 32); };
    auto position = [&](std::size_t k) { return static_cast<std::size_t>(order[k] & 0xFFFFFFFF); };
    std::uint64_t n = initial_n, delta = 0;
    std::uint32_t bias = initial_bias;
    std::uint64_t handled = basic_count;
    std::size_t k = 0;
    while (k < count) {
        const char32_t m = code_point(k);
        if ((m - n) > (max_int - delta) / (handled + 1)) return false;
        delta += (m - n) * (handled + 1);
        n = m;
        // The textbook scan starts at position 0 each round.
        std::size_t previous_end = 0;
        const std::size_t round_begin = k;
        for (; k < count && code_point(k) == m; ++k) {
            const std::size_t p = position(k);
            delta += smaller.count_before(p) - smaller.count_before(previous_end);
            if (delta > max_int) return false;
            append_number(delta, bias, out);
            bias = adapt(delta, handled + 1, handled == basic_count);
            delta = 0;
            ++handled;
            previous_end = p + 1;
        }
        delta += smaller.count_before(input.size()) - smaller.count_before(previous_end);
        for (std::size_t r = round_begin; r < k; ++r) smaller.add(position(r), 1);
        if (delta + 1 > max_int) return false;
        ++delta;
        ++n;
    }
    return true;
}

}  // namespace

bool punycode_encode(std::u32string_view input, std::string& out) {
    std::size_t basic_count = 0;
    for (char32_t c : input)
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++basic_count;
        }
    if (basic_count > 0) out += '-';

    // Each non-basic code point with its position in one sortable word.
    auto emission_order = [&](std::uint64_t* order) {
        std::size_t count = 0;
        for (std::size_t p = 0; p < input.size(); ++p)
            if (input[p] >= 0x80) order[count++] = (std::uint64_t{input[p]} << 32) | p;
        std::sort(order, order + count);
        return count;
    };
    auto mark_basic = [&](auto& counter) {
        for (std::size_t p = 0; p < input.size(); ++p)
            if (input[p] < 0x80) counter.add(p, 1);
    };
    if (input.size() <= short_label) {
        std::uint64_t order[short_label];
        const std::size_t count = emission_order(order);
        BitCounter smaller;
        mark_basic(smaller);
        return encode_in_order(input, order, count, basic_count, smaller, out);
    }
    if (input.size() > 0xFFFFFFFF) return false;
    std::vector<std::uint64_t> order(input.size());
    const std::size_t count = emission_order(order.data());
    Fenwick smaller(input.size());
    mark_basic(smaller);
    return encode_in_order(input, order.data(), count, basic_count, smaller, out);
}

}  // namespace tovi::url
