// What error messages keep of a server's text.

#include "net/printable_excerpt.h"

#include <gtest/gtest.h>

namespace {

using tovi::net::printable_excerpt;

TEST(PrintableExcerpt, Table) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t max_bytes;
        std::string expected;
    };
    const std::string json_error =
        "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while "
        "parsing value - invalid literal; last read: '<!'";
    const Case cases[] = {
        // Ordinary text comes back unchanged, non-ASCII letters included.
        {"ordinary", json_error, 200, json_error},
        {"non-ASCII", "Größe überschritten — 版本", 200, "Größe überschritten — 版本"},
        {"empty", "", 200, ""},
        {"exactly the bound", "abcd", 4, "abcd"},
        // Longer text is cut, and says so.
        {"one past the bound", "abcde", 4, "abcd…"},
        {"a megabyte", std::string(1 << 20, 'A'), 8, "AAAAAAAA…"},
        // A cut never splits a character: "é" is two bytes.
        {"cut before a character", "abcé", 4, "abc…"},
        // Nothing can start a new line or move the cursor.
        {"line breaks and tabs", "a\nb\r\tc", 200, "a\\nb\\r\\tc"},
        {"terminal escape", "\x1b[2Jgone", 200, "\\x1B[2Jgone"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), 200, "a\\x00b\\x7F"},
        {"C1 control", "a\xc2\x85z", 200, "a\\u0085z"},
        // Nothing can reorder what is shown after it.
        {"right-to-left override",
         "txt\xe2\x80\xae"
         "exe.pdf",
         200, "txt\\u202Eexe.pdf"},
        {"isolate", "\xe2\x81\xa6x\xe2\x81\xa9", 200, "\\u2066x\\u2069"},
        // Nothing breaks a line without a newline, or hides between letters;
        // above U+FFFF the escape takes eight digits.
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         200, "a\\u2028b\\u2029"},
        {"zero-width", "pay\xe2\x80\x8bpal\xef\xbb\xbf\xe3\x85\xa4", 200,
         "pay\\u200Bpal\\uFEFF\\u3164"},
        {"tag character", "a\xf3\xa0\x80\x81z", 200, "a\\U000E0001z"},
        {"emoji stays", "\xf0\x9f\x98\x80", 200, "\xf0\x9f\x98\x80"},
        // Bytes that are not UTF-8 show as what they are.
        {"stray continuation", "a\x80z", 200, "a\\x80z"},
        {"overlong slash", "\xc0\xaf", 200, "\\xC0\\xAF"},
        {"surrogate", "\xed\xa0\x80", 200, "\\xED\\xA0\\x80"},
        {"cut sequence at the end", "ab\xe2\x82", 200, "ab\\xE2\\x82"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", 200, "\\xF4\\x90\\x80\\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printable_excerpt(c.text, c.max_bytes), c.expected) << c.name;
    }
}

TEST(PrintableExcerpt, StaysShortWhateverTheInput) {
    // Every byte escaped is the longest an excerpt gets: four characters a
    // byte, plus the mark of the cut.
    const std::string hostile(1 << 20, '\x01');
    EXPECT_EQ(printable_excerpt(hostile).size(), tovi::net::excerpt_bytes * 4 + 3);
}

}  // namespace
