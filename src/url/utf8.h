#pragma once
// UTF-8 helpers: the parser sees only valid UTF-8, so input bytes that do not
// form UTF-8 are replaced up front, the way a UTF-8 decoder would.

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace tovi::url {

bool is_ascii(std::string_view s);

// True when s is well-formed UTF-8 (no surrogates, no overlongs).
using tovi::is_valid_utf8;

// Replaces each maximal ill-formed subsequence with U+FFFD, as the WHATWG
// Encoding standard's UTF-8 decoder does.
using tovi::replace_invalid_utf8;

}  // namespace tovi::url
