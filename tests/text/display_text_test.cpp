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
        // Cut between characters: "é" is two bytes, "東" three.
        {"aé", 2, "a"},
        {"東京", 5, "東"},
        {"東京", 6, "東京"},
        {"abc", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_text(c.text, ' ', c.max_bytes), c.expected) << c.text;
}

}  // namespace
}  // namespace tovi::text
