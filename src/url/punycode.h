#pragma once
// Punycode (RFC 3492), the encoding of a non-ASCII label after "xn--".

#include <string>
#include <string_view>

namespace tovi::url {

// Decodes `input` (the label without "xn--", ASCII only) into code points.
// False for anything that is not valid Punycode: a non-basic code point, a
// bad digit, a truncated number, an overflow, a result that is not a Unicode
// scalar value or that inserts a basic code point.
bool punycode_decode(std::string_view input, std::u32string& out);

// Encodes `input` and appends it to `out` (without "xn--"). False only on
// overflow, which very long labels with far-apart code points can reach.
bool punycode_encode(std::u32string_view input, std::string& out);

}  // namespace tovi::url
