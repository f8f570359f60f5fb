#pragma once
// Characters that change how the text around them is shown rather than what
// it says, or that are not shown at all: text from outside (a server's file
// name, a page's notification, an error message) is escaped or replaced
// where it holds one, so that nothing in it breaks a line, reorders what is
// shown ("invoice\u202Efdp.exe" reads as "invoiceexe.pdf") or hides between
// the characters the user reads.
//
// One table, generated from Unicode's properties at build time
// (tools/unicode/generate_hidden_characters.py): control characters (Cc),
// line and paragraph separators (Zl, Zp), Default_Ignorable_Code_Point
// (zero-width spaces and joiners, U+FEFF, fillers, variation selectors,
// tags) and Bidi_Control.

#include <span>

namespace tovi {

struct CodePointRange {
    char32_t first;
    char32_t last;  // included
};

// The table, sorted, its ranges neither touching nor overlapping.
std::span<const CodePointRange> hidden_character_ranges();

bool hides_or_reorders_text(char32_t code_point);

// Extended_Pictographic (emoji-data.txt), sorted likewise. The zero-width
// joiner between two of them and a presentation selector (U+FE0E, U+FE0F)
// after one are part of an emoji ("👨‍👩‍👧", "❤️"), drawn as one picture
// rather than hidden between letters: text shown to the user keeps them
// there (text/display_text.h).
std::span<const CodePointRange> extended_pictographic_ranges();

bool is_extended_pictographic(char32_t code_point);

inline constexpr char32_t zero_width_joiner = 0x200D;
inline constexpr char32_t text_presentation = 0xFE0E;
inline constexpr char32_t emoji_presentation = 0xFE0F;

}  // namespace tovi
