#pragma once
// Lookups in the Unicode tables that domain-to-ASCII needs, generated at
// build time by tools/unicode/generate_idna_tables.py from the Unicode data
// in tools/unicode/data (one Unicode version for all of them).

#include <cstdint>
#include <string>
#include <string_view>

namespace tovi::url {

// A code point's status in the IDNA mapping table, as nontransitional
// processing sees it.
enum class IdnaStatus : std::uint8_t { valid, deviation, ignored, disallowed, mapped };

// What the mapping step made of one code point.
struct IdnaMapping {
    IdnaStatus status;
    // The code points appended include one that may change under NFC, or
    // one of bidi class R, AL or AN.
    bool may_change_under_nfc;
    bool right_to_left;
};

// Appends what the mapping step turns `c` into (itself, its mapping, or
// nothing for an ignored code point).
IdnaMapping idna_map(char32_t c, std::u32string& out);
IdnaStatus idna_status(char32_t c);

// What the normalizer needs of a code point, in one lookup.
struct NfcProperties {
    std::uint8_t combining_class = 0;
    bool may_change = false;              // see may_change_under_nfc
    bool decomposes = false;              // canonical_decomposition is not empty
    bool composes_with_previous = false;  // may be the second of a primary composite
};
NfcProperties nfc_properties(char32_t c);

std::uint8_t combining_class(char32_t c);
// False when `c` is a starter that neither changes under NFC nor combines
// with what comes before it: text of such code points alone is in NFC.
bool may_change_under_nfc(char32_t c);
// Full canonical decomposition of a code point that has one (Hangul
// syllables aside, which are algorithmic); empty otherwise. Only for code
// points that can survive the mapping step.
std::u32string_view canonical_decomposition(char32_t c);
// The primary composite of a starter and the next code point; 0 for none
// (Hangul aside).
char32_t primary_composite(char32_t first, char32_t second);

// General_Category=Mark (Mn, Mc, Me).
bool is_mark(char32_t c);

// clang-format off
enum class BidiClass : std::uint8_t {
    L, R, AL, EN, ES, ET, AN, CS, NSM, BN, B, S, WS, ON,
    LRE, LRO, RLE, RLO, PDF, LRI, RLI, FSI, PDI
};
// clang-format on
BidiClass bidi_class(char32_t c);

enum class JoiningType : std::uint8_t { U, C, D, L, R, T };
JoiningType joining_type(char32_t c);

}  // namespace tovi::url
