#pragma once
// Strict decoders for the texts that carry keys and signatures.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace tovi::updates {

// Standard base64 (RFC 4648 alphabet, "=" padding) decoded strictly: the
// padding must be exactly where it belongs, the leftover bits of the last
// character must be zero, and nothing may follow. The error explains why.
Expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

// The same into a caller's buffer; the error says nothing more than
// "malformed" (used for the fixed-size fields inside key and signature files).
// Returns the number of bytes written.
Expected<std::size_t, std::string> decode_base64_into(std::string_view text,
                                                      std::span<std::uint8_t> out);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace tovi::updates
