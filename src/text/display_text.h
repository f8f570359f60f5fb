#pragma once
// Text from outside (a server's file name, a page's notification, an error
// message) made fit to be shown by the desktop as it is: nothing in it can
// break a line, reorder what is shown, hide between the characters shown or
// hide behind an invalid byte.
//
// The room of the text rules that downloads, notices and the desktop entry
// share. It may use base/ (the UTF-8 reading and repair every room below
// the shell needs lives there, in base/utf8.h, and the one table of hidden
// characters, base/hidden_characters.h, which the error messages' excerpts
// of server text use too) and nothing else.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace tovi::text {

// `text` as well-formed UTF-8 (each ill-formed sequence one U+FFFD), with
// every hidden character (base/hidden_characters.h: controls, line and
// paragraph separators, bidirectional controls, zero-width and other
// default-ignorable characters) replaced by `replacement`, cut to at most
// `max_bytes` bytes without splitting a character. Emoji sequences stay
// whole: a zero-width joiner between an emoji and a pictograph, and a
// presentation selector right after a pictograph, are kept; anywhere else
// they are replaced too.
std::string display_text(std::string_view text, char replacement,
                         std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// The longest prefix of well-formed UTF-8 `text` of at most `bytes` bytes
// that ends between characters, and not in a zero-width joiner (the emoji
// it joined to is cut off).
std::string_view utf8_prefix(std::string_view text, std::size_t bytes);

}  // namespace tovi::text
