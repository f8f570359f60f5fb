#pragma once
// UTF-8 well-formedness and repair, shared by every room that takes text
// from outside (URLs, signature files, command lines).

#include <string>
#include <string_view>

namespace tovi {

// True when s is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view s);

// Replaces each maximal ill-formed subsequence with one U+FFFD, as the
// WHATWG Encoding standard's UTF-8 decoder does; valid input comes back as is.
std::string replace_invalid_utf8(std::string_view s);

// Length of the well-formed UTF-8 sequence at the start of `s` (1 to 4),
// with its code point; 0 when there is none (a stray continuation byte, an
// overlong form, a surrogate, a value above U+10FFFF, a sequence cut short).
std::size_t utf8_sequence_at(std::string_view s, char32_t& code_point);

}  // namespace tovi
