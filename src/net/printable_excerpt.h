#pragma once
// Text that a server sent, made fit for an error message: a short prefix,
// with nothing in it that could break a line, reorder what is shown or
// hide behind an invalid byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovi::net {

// Error messages quote server bytes through this; a prefix this long keeps
// every message readable (a JSON parser's error, a TLS library's message) while a
// megabyte of hostile text stays out.
inline constexpr std::size_t excerpt_bytes = 200;

// At most `max_bytes` bytes of `text` (never cutting a UTF-8 sequence),
// followed by "…" when something was left out. Hidden characters
// (base/hidden_characters.h: controls, line separators, bidirectional
// controls, zero-width and other default-ignorable characters) and bytes
// that are not UTF-8 come out escaped ("\n", "\t", "\r", "\xNN", "\u202E",
// "\U000E0001"); all other text, including non-ASCII, stays as it is, so
// ordinary text is unchanged.
std::string printable_excerpt(std::string_view text, std::size_t max_bytes = excerpt_bytes);

}  // namespace tovi::net
