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
        // Variation selectors and the zero-width joiner are default-ignorable
        // too: an emoji sequence loses its joining (see the README).
        {"\u2764\uFE0F", 100, "\u2764 "},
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

TEST(DisplayText, FillsTheLimitWhenFourByteCharactersShrinkToOne) {
    // Ten tag characters (four bytes each) become ten replacements: the two
    // letters after them still fit within twelve bytes.
    std::string tags;
    for (int i = 0; i < 10; ++i) tags += "\U000E0041";
    EXPECT_EQ(display_text(tags + "abc", '_', 12), "__________ab");
}

}  // namespace
}  // namespace tovi::text
