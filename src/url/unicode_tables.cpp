// Binary searches over the generated range tables.

#include "url/unicode_tables.h"

#include <algorithm>
#include <cstddef>

namespace tovi::url {
namespace unicode_data {
extern const std::uint32_t idna_starts[];
extern const std::size_t idna_starts_size;
extern const std::uint32_t idna_values[];
extern const char32_t idna_pool[];
extern const std::uint32_t nfc_starts[];
extern const std::size_t nfc_starts_size;
extern const std::uint16_t nfc_values[];
extern const std::uint32_t decomposition_keys[];
extern const std::size_t decomposition_keys_size;
extern const std::uint32_t decomposition_values[];
extern const char32_t decomposition_pool[];
extern const std::uint64_t composition_keys[];
extern const std::size_t composition_keys_size;
extern const char32_t composition_values[];
extern const std::uint32_t mark_starts[];
extern const std::size_t mark_starts_size;
extern const std::uint8_t mark_values[];
extern const std::uint32_t bidi_starts[];
extern const std::size_t bidi_starts_size;
extern const std::uint8_t bidi_values[];
extern const std::uint32_t joining_starts[];
extern const std::size_t joining_starts_size;
extern const std::uint8_t joining_values[];
}  // namespace unicode_data

namespace {

namespace data = unicode_data;

// Index of the range holding `c`: every table starts at U+0000.
std::size_t range_of(const std::uint32_t* starts, std::size_t size, char32_t c) {
    return static_cast<std::size_t>(std::upper_bound(starts, starts + size, c) - starts) - 1;
}

// Packing of idna_values (see the generator): the low three bits are the
// kind, the rest its payload.
enum IdnaKind : std::uint32_t {
    kind_valid,
    kind_deviation,
    kind_ignored,
    kind_disallowed,
    kind_mapped,       // payload: length (5 bits), then offset in idna_pool
    kind_delta,        // payload: signed offset to add to the code point
    kind_alternating,  // even distance from the range start: maps to c + 1; odd: valid
};

struct IdnaLookup {
    std::uint32_t value;
    std::uint32_t start;
};

IdnaLookup idna_lookup(char32_t c) {
    const std::size_t i = range_of(data::idna_starts, data::idna_starts_size, c);
    return {data::idna_values[i], data::idna_starts[i]};
}

}  // namespace

IdnaStatus idna_map(char32_t c, std::u32string& out) {
    const auto [value, start] = idna_lookup(c);
    switch (value & 7) {
        case kind_valid:
            out += c;
            return IdnaStatus::valid;
        case kind_deviation:
            out += c;
            return IdnaStatus::deviation;
        case kind_ignored:
            return IdnaStatus::ignored;
        case kind_mapped:
            out.append(data::idna_pool + (value >> 8), (value >> 3) & 31);
            return IdnaStatus::mapped;
        case kind_delta: {
            // Sign-extend the 29-bit offset.
            const auto delta = static_cast<std::int32_t>(value) >> 3;
            out += static_cast<char32_t>(static_cast<std::int32_t>(c) + delta);
            return IdnaStatus::mapped;
        }
        case kind_alternating:
            if ((c - start) % 2 == 0) {
                out += c + 1;
                return IdnaStatus::mapped;
            }
            out += c;
            return IdnaStatus::valid;
        default:
            out += c;
            return IdnaStatus::disallowed;
    }
}

IdnaStatus idna_status(char32_t c) {
    const auto [value, start] = idna_lookup(c);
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
            return (c - start) % 2 == 0 ? IdnaStatus::mapped : IdnaStatus::valid;
        default:
            return IdnaStatus::disallowed;
    }
}

std::uint8_t combining_class(char32_t c) {
    if (c < 0x300) return 0;
    return static_cast<std::uint8_t>(
        data::nfc_values[range_of(data::nfc_starts, data::nfc_starts_size, c)] & 0xFF);
}

bool may_change_under_nfc(char32_t c) {
    if (c < 0x300) return false;
    return (data::nfc_values[range_of(data::nfc_starts, data::nfc_starts_size, c)] & 0x100) != 0;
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
    return data::mark_values[range_of(data::mark_starts, data::mark_starts_size, c)] != 0;
}

BidiClass bidi_class(char32_t c) {
    return static_cast<BidiClass>(
        data::bidi_values[range_of(data::bidi_starts, data::bidi_starts_size, c)]);
}

JoiningType joining_type(char32_t c) {
    return static_cast<JoiningType>(
        data::joining_values[range_of(data::joining_starts, data::joining_starts_size, c)]);
}

}  // namespace tovi::url
