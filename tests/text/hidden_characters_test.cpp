// The one table of hidden characters: a few characters known by hand, and
// every code point against Unicode's data read without the generator.

#include "base/hidden_characters.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/unicode_properties.h"

namespace tovi {
namespace {

// Hand-picked code points on both sides of the line, including look-alikes that must stay visible,
// such as the no-break space, the ideographic space and the skin tone modifier.
TEST(HiddenCharacters, KnownByHand) {
    struct Case {
        char32_t cp;
        bool hidden;
        const char* what;
    } cases[] = {
        {0x00, true, "NUL"},
        {0x09, true, "tab"},
        {0x0A, true, "line feed"},
        {0x1B, true, "escape"},
        {0x7F, true, "DEL"},
        {0x85, true, "next line (C1)"},
        {0x9B, true, "CSI (C1)"},
        {0x00AD, true, "soft hyphen"},
        {0x061C, true, "Arabic letter mark"},
        {0x115F, true, "Hangul choseong filler"},
        {0x180E, true, "Mongolian vowel separator"},
        {0x200B, true, "zero-width space"},
        {0x200C, true, "zero-width non-joiner"},
        {0x200D, true, "zero-width joiner"},
        {0x200E, true, "left-to-right mark"},
        {0x2028, true, "line separator"},
        {0x2029, true, "paragraph separator"},
        {0x202E, true, "right-to-left override"},
        {0x2060, true, "word joiner"},
        {0x2066, true, "left-to-right isolate"},
        {0x2069, true, "pop directional isolate"},
        {0x3164, true, "Hangul filler"},
        {0xFE0F, true, "variation selector 16"},
        {0xFEFF, true, "zero-width no-break space"},
        {0xFFA0, true, "halfwidth Hangul filler"},
        {0x1D173, true, "musical symbol begin beam"},
        {0xE0001, true, "language tag"},
        {0xE01EF, true, "variation selector 256"},
        {0xE0FFF, true, "reserved default-ignorable"},
        {U' ', false, "space"},
        {U'~', false, "tilde"},
        {0xA0, false, "no-break space"},
        {0xE9, false, "e acute"},
        {0x0600, false, "Arabic number sign (prepended concatenation mark)"},
        {0x2000, false, "en quad"},
        {0x3000, false, "ideographic space"},
        {0x4E00, false, "CJK ideograph"},
        {0xFFFD, false, "replacement character"},
        {0x1F600, false, "grinning face"},
        {0x1F3FB, false, "skin tone modifier"},
        {0x10FFFF, false, "last code point"},
    };
    for (const auto& c : cases) EXPECT_EQ(hides_or_reorders_text(c.cp), c.hidden) << c.what;
}

// Sorted ranges that neither overlap nor touch let a lookup treat each code point as belonging to
// at most one range.
TEST(HiddenCharacters, TableIsSortedAndApart) {
    const auto ranges = hidden_character_ranges();
    ASSERT_FALSE(ranges.empty());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_LE(ranges[i].first, ranges[i].last) << i;
        if (i > 0) {
            // Needs a gap of at least one code point: a range ending at 0x200F followed by one
            // starting at 0x2010 fails, since 0x2010 is not greater than 0x200F + 1.
            EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1) << i;
        }
    }
    EXPECT_LE(ranges.back().last, 0x10FFFFu);
}

TEST(HiddenCharacters, EveryCodePointAsUnicodeSays) {
    const test::CodePointSet hidden = test::hidden_by_unicode(TOVI_UNICODE_DATA_DIR);
    // hidden_by_unicode returns an empty set when the files cannot be read, so this size check
    // tells missing data apart from a wrong table.
    ASSERT_EQ(hidden.size(), 0x110000u) << "cannot read the data in " TOVI_UNICODE_DATA_DIR;
    std::size_t wrong = 0;
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
        if (hides_or_reorders_text(cp) == hidden[cp]) continue;
        // Every mismatch is counted, but only the first ten are reported one by one so that the
        // output stays readable.
        if (++wrong <= 10) ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(cp);
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(HiddenCharacters, PictographsAsUnicodeSays) {
    // with_property always returns a full-size set, all false when the file is missing, so the
    // data's presence is checked by the count below instead.
    const test::CodePointSet pictographic =
        test::with_property(TOVI_UNICODE_DATA_DIR, "emoji-data.txt", "Extended_Pictographic");
    std::size_t wrong = 0, count = 0;
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
        count += pictographic[cp];
        if (is_extended_pictographic(cp) == pictographic[cp]) continue;
        if (++wrong <= 10) ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(cp);
    }
    // A readable emoji-data.txt lists well over two thousand pictographs; zero here means the file
    // was not found.
    EXPECT_GT(count, 2000u) << "cannot read emoji-data.txt in " TOVI_UNICODE_DATA_DIR;
    EXPECT_EQ(wrong, 0u);
    for (char32_t cp : {U'\u2764', U'\U0001F468', U'\U0001F600', U'\u00A9'})
        EXPECT_TRUE(is_extended_pictographic(cp)) << std::hex << static_cast<unsigned>(cp);
    // Digits, '#', the skin tone modifier and the joiner take part in emoji sequences yet are not
    // pictographs themselves.
    for (char32_t cp : {U'a', U'1', U'#', U'\U0001F3FB', U'\u200D'})
        EXPECT_FALSE(is_extended_pictographic(cp)) << std::hex << static_cast<unsigned>(cp);
}

}  // namespace
}  // namespace tovi
