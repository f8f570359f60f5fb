#include <gtest/gtest.h>

#include <string>

#include "text/display_text.h"

namespace tovi::text {
namespace {

TEST(DisplayText, ShowsTextAsItIs) {
    struct Case {
        std::string text;
        std::size_t max_bytes;
        std::string expected;
    } cases[] = {
        {"Zürich 東京 report.pdf", 100, "Zürich 東京 report.pdf"},
        {"line\nbreak\ttab\rreturn", 100, "line break tab return"},
        {"override\u202Efdp.exe", 100, "override fdp.exe"},
        {"isolate\u2067x\u2069 mark\u200F arabic\u061C", 100, "isolate x  mark  arabic "},
        {"del\x7f c1\u0085", 100, "del  c1 "},
        {"bad\xff\xc3", 100, "bad\uFFFD\uFFFD"},
        // Line and paragraph separators break a line as a newline does.
        {"line\u2028break\u2029.txt", 100, "line break .txt"},
        // Zero-width and blank-looking characters hide between letters.
        {"pay\u200Bpal\uFEFF\u3164\u00AD\u2060", 100, "pay pal    "},
        // Above U+FFFF: tags, the musical formatting characters.
        {"flag\U000E0067\U000E007F \U0001D173", 100, "flag    "},
        // Text that merely looks unusual is left alone.
        {"nbsp\u00A0ideographic\u3000emoji\U0001F600", 100,
         "nbsp\u00A0ideographic\u3000emoji\U0001F600"},
        // Cut between characters: "é" is two bytes, "東" three.
        {"aé", 2, "a"},
        {"東京", 5, "東"},
        {"東京", 6, "東京"},
        {"abc", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_text(c.text, ' ', c.max_bytes), c.expected) << c.text;
}

TEST(DisplayText, KeepsEmojiSequencesWholeAndNothingElse) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t max_bytes;
        std::string expected;
    } cases[] = {
        {"family", "\U0001F468\u200D\U0001F469\u200D\U0001F467.png", 100,
         "\U0001F468\u200D\U0001F469\u200D\U0001F467.png"},
        {"heart in emoji style", "\u2764\uFE0F", 100, "\u2764\uFE0F"},
        {"heart in text style", "\u2764\uFE0E", 100, "\u2764\uFE0E"},
        {"skin tone and sign", "\U0001F44D\U0001F3FD\u200D\u2642\uFE0F", 100,
         "\U0001F44D\U0001F3FD\u200D\u2642\uFE0F"},
        {"selector, then joiner", "\u2764\uFE0F\u200D\U0001F525", 100,
         "\u2764\uFE0F\u200D\U0001F525"},
        // Anywhere else they hide between letters.
        {"joiner between letters", "pay\u200Dpal", 100, "pay_pal"},
        {"selector after a letter", "a\uFE0Fb", 100, "a_b"},
        {"second selector", "\u2764\uFE0F\uFE0F", 100, "\u2764\uFE0F_"},
        {"joiner before a letter", "\u2764\u200Dx", 100, "\u2764_x"},
        {"joiner at the end", "\u2764\u200D", 100, "\u2764_"},
        {"two joiners", "\u2764\u200D\u200D\u2764", 100, "\u2764__\u2764"},
        {"joiner after a letter", "a\u200D\u2764", 100, "a_\u2764"},
        {"joiner after a replacement", "\u2764\u200B\u200D\u2764", 100, "\u2764__\u2764"},
        {"other selectors", "\u2764\uFE00", 100, "\u2764_"},
        {"tags of a flag", "\U0001F3F4\U000E0067\U000E007F", 100, "\U0001F3F4__"},
        // A joiner and its pictograph fit together or not at all: 4 + 3 + 4.
        {"cut before the joiner", "\U0001F468\u200D\U0001F469", 10, "\U0001F468"},
        {"cut after the pair", "\U0001F468\u200D\U0001F469", 11, "\U0001F468\u200D\U0001F469"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_text(c.text, '_', c.max_bytes), c.expected) << c.what;
}

TEST(DisplayText, PrefixNeverEndsInAJoiner) {
    struct Case {
        std::string text;
        std::size_t bytes;
        std::string expected;
    } cases[] = {
        {"\U0001F468\u200D\U0001F469", 7, "\U0001F468"},
        {"\U0001F468\u200D\u200D\U0001F469", 10, "\U0001F468"},
        {"\U0001F468\u200D\U0001F469", 11, "\U0001F468\u200D\U0001F469"},
        {"ab\u00E9", 3, "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_prefix(c.text, c.bytes), c.expected) << c.bytes;
}

TEST(DisplayText, FillsTheLimitWhenFourByteCharactersShrinkToOne) {
    // Ten tag characters (four bytes each) become ten replacements: the two
    // letters after them still fit within twelve bytes.
    std::string tags;
    for (int i = 0; i < 10; ++i) tags += "\U000E0041";
    EXPECT_EQ(display_text(tags + "abc", '_', 12), "__________ab");
}

}  // namespace
}  // namespace tovi::text
