// Binary searches over the generated range tables.

#include "url/unicode_tables.h"

#include <algorithm>
#include <cstddef>

namespace tovi::url {
namespace unicode_data {
extern const std::uint32_t paged_limit;
#define TOVI_RANGE_TABLE(name, type)            \
    extern const std::uint16_t name##_starts[]; \
    extern const std::uint16_t name##_pages[];  \
    extern const std::uint16_t name##_planes[]; \
    extern const type name##_values[];
TOVI_RANGE_TABLE(idna, std::uint32_t)
TOVI_RANGE_TABLE(nfc, std::uint16_t)
TOVI_RANGE_TABLE(mark, std::uint8_t)
TOVI_RANGE_TABLE(bidi, std::uint8_t)
TOVI_RANGE_TABLE(joining, std::uint8_t)
#undef TOVI_RANGE_TABLE
extern const char32_t idna_pool[];
extern const std::uint32_t decomposition_keys[];
extern const std::size_t decomposition_keys_size;
extern const std::uint32_t decomposition_values[];
extern const char32_t decomposition_pool[];
extern const std::uint64_t composition_keys[];
extern const std::size_t composition_keys_size;
extern const char32_t composition_values[];
}  // namespace unicode_data

namespace {

namespace data = unicode_data;

// Index of the range holding `c`. Every table starts at U+0000 and stores
// its starts without their plane. The page index (below paged_limit) or the
// plane index counts the ranges that start before c's page or plane, so the
// search covers only those that start inside it, mostly none or a few.
std::size_t range_of(const std::uint16_t* starts, const std::uint16_t* pages,
                     const std::uint16_t* planes, char32_t c) {
    const std::uint16_t* index = c < data::paged_limit ? pages + (c >> 8) : planes + (c >> 16);
    const std::size_t first = index[0], last = index[1];
    // The last range that starts at or before c inside the window, or the
    // one before the window; U+0000 starts a range, so there is one.
    if (first == last) return first - 1;
    const auto low = static_cast<std::uint16_t>(c & 0xFFFF);
    return static_cast<std::size_t>(std::upper_bound(starts + first, starts + last, low) - starts) -
           1;
}

// The value of c's range in the table named by its prefix.
#define TOVI_LOOKUP(name, c) \
    data::name##_values[range_of(data::name##_starts, data::name##_pages, data::name##_planes, c)]

// Packing of idna_values (see the generator): the low three bits are the
// kind, two flags follow, the payload takes the rest.
enum IdnaKind : std::uint32_t {
    kind_valid,
    kind_deviation,
    kind_ignored,
    kind_disallowed,
    kind_mapped,       // payload: length (5 bits), then offset in idna_pool
    kind_delta,        // payload: signed offset to add to the code point
    kind_alternating,  // code points of the payload's parity map to c + 1, others are valid
};
constexpr std::uint32_t flag_nfc = 8, flag_rtl = 16;
constexpr int payload_shift = 5;

bool maps_to_next(std::uint32_t alternating_value, char32_t c) {
    return (c & 1) == ((alternating_value >> payload_shift) & 1);
}

}  // namespace

IdnaMapping idna_map(char32_t c, std::u32string& out) {
    const std::uint32_t value = TOVI_LOOKUP(idna, c);
    const bool nfc = (value & flag_nfc) != 0, rtl = (value & flag_rtl) != 0;
    switch (value & 7) {
        case kind_valid:
            out += c;
            return {IdnaStatus::valid, nfc, rtl};
        case kind_deviation:
            out += c;
            return {IdnaStatus::deviation, nfc, rtl};
        case kind_ignored:
            return {IdnaStatus::ignored, false, false};
        case kind_mapped: {
            const std::uint32_t length = (value >> payload_shift) & 31;
            out.append(data::idna_pool + (value >> (payload_shift + 5)), length);
            return {IdnaStatus::mapped, nfc, rtl};
        }
        case kind_delta: {
            // Sign-extend the payload.
            const auto delta = static_cast<std::int32_t>(value) >> payload_shift;
            out += static_cast<char32_t>(static_cast<std::int32_t>(c) + delta);
            return {IdnaStatus::mapped, nfc, rtl};
        }
        case kind_alternating:
            if (maps_to_next(value, c)) {
                out += c + 1;
                return {IdnaStatus::mapped, false, false};
            }
            out += c;
            return {IdnaStatus::valid, false, false};
        default:
            out += c;
            return {IdnaStatus::disallowed, false, false};
    }
}

IdnaStatus idna_status(char32_t c) {
    const std::uint32_t value = TOVI_LOOKUP(idna, c);
    switch (value & 7) {
        case kind_valid:
            return IdnaStatus::valid;
        case kind_deviation:
            return IdnaStatus::deviation;
        case kind_ignored:
            return IdnaStatus::ignored;
        case kind_mapped:
        case kind_delta:
            return IdnaStatus::mapped;
        case kind_alternating:
            return maps_to_next(value, c) ? IdnaStatus::mapped : IdnaStatus::valid;
        default:
            return IdnaStatus::disallowed;
    }
}

NfcProperties nfc_properties(char32_t c) {
    if (c < 0xC0) return {};
    const std::uint16_t value = TOVI_LOOKUP(nfc, c);
    return {static_cast<std::uint8_t>(value & 0xFF), (value & 0x100) != 0, (value & 0x200) != 0,
            (value & 0x400) != 0};
}

std::uint8_t combining_class(char32_t c) {
    if (c < 0x300) return 0;
    return static_cast<std::uint8_t>(TOVI_LOOKUP(nfc, c) & 0xFF);
}

bool may_change_under_nfc(char32_t c) {
    if (c < 0x300) return false;
    return (TOVI_LOOKUP(nfc, c) & 0x100) != 0;
}

std::u32string_view canonical_decomposition(char32_t c) {
    const auto* end = data::decomposition_keys + data::decomposition_keys_size;
    const auto* it = std::lower_bound(data::decomposition_keys, end, c);
    if (it == end || *it != c) return {};
    const std::uint32_t value = data::decomposition_values[it - data::decomposition_keys];
    return {data::decomposition_pool + (value >> 5), value & 31};
}

char32_t primary_composite(char32_t first, char32_t second) {
    const std::uint64_t key = (static_cast<std::uint64_t>(first) << 21) | second;
    const auto* end = data::composition_keys + data::composition_keys_size;
    const auto* it = std::lower_bound(data::composition_keys, end, key);
    if (it == end || *it != key) return 0;
    return data::composition_values[it - data::composition_keys];
}

bool is_mark(char32_t c) {
    return TOVI_LOOKUP(mark, c) != 0;
}

BidiClass bidi_class(char32_t c) {
    return static_cast<BidiClass>(TOVI_LOOKUP(bidi, c));
}

JoiningType joining_type(char32_t c) {
    return static_cast<JoiningType>(TOVI_LOOKUP(joining, c));
}

#undef TOVI_LOOKUP

}  // namespace tovi::url
