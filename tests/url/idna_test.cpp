// The pieces of domain-to-ASCII that the web-platform-tests data reaches
// little or not at all: Punycode on long labels and at its limits,
// normalization of reordered marks, and the bidi rule (the upstream IDNA
// cases leave bidi failures out).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "domain_cases.h"
#include "url/normalize.h"
#include "url/punycode.h"
#include "url/url.h"

namespace {

using tovi::url::punycode_decode;
using tovi::url::punycode_encode;

std::string encode(std::u32string_view text) {
    std::string out;
    EXPECT_TRUE(punycode_encode(text, out));
    return out;
}

TEST(Punycode, EncodesAndDecodesKnownLabels) {
    struct Case {
        std::u32string text;
        const char* encoded;
    };
    const Case cases[] = {
        // Two of the RFC's own samples (Arabic, Chinese).
        {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631"
         U"\u0628\u064A\u061F",
         "egbpdaj6bu4bxfgehfvwxn"},
        {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
        {U"a\u00e9\u4ed6\u00e9", "a-bgaa9090f"},
        {U"-\u00e9", "--bga"},
        {U"\u05d0-\u05d1", "--zhce"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode(c.text), c.encoded);
        std::u32string decoded;
        ASSERT_TRUE(punycode_decode(c.encoded, decoded)) << c.encoded;
        EXPECT_TRUE(decoded == c.text) << c.encoded;
    }
}

TEST(Punycode, RejectsWhatIsNotPunycode) {
    const char* cases[] = {
        "-abc",               // a leading "-" with nothing before it is a digit, and a bad one
        "ab!c",               // not a digit
        "zz",                 // the number never ends
        "99999999999999999",  // the number overflows
        "ib9b",               // U+D800, a surrogate
        "a-qo7g",             // U+DFFF after "a"
        "en32g",              // U+110000, past the last code point
        "a\xc3\xa9-b",        // a non-ASCII basic part
    };
    for (const char* input : cases) {
        std::u32string out;
        EXPECT_FALSE(punycode_decode(input, out)) << input;
    }
}

// The textbook encoder, quadratic and plain, as the reference for ours,
// which counts with a tree so that a long label stays fast.
std::string reference_encode(const std::u32string& text) {
    constexpr std::uint64_t base = 36, t_min = 1, t_max = 26;
    auto adapt = [](std::uint64_t delta, std::uint64_t points, bool first) {
        delta = first ? delta / 700 : delta / 2;
        delta += delta / points;
        std::uint64_t k = 0;
        while (delta > ((base - t_min) * t_max) / 2) {
            delta /= base - t_min;
            k += base;
        }
        return k + (base - t_min + 1) * delta / (delta + 38);
    };
    std::string out;
    std::uint64_t h = 0;
    for (char32_t c : text)
        if (c < 0x80) out += static_cast<char>(c), ++h;
    const std::uint64_t b = h;
    if (b > 0) out += '-';
    std::uint64_t n = 0x80, delta = 0, bias = 72;
    while (h < text.size()) {
        char32_t m = 0x10FFFF;
        for (char32_t c : text)
            if (c >= n && c < m) m = c;
        delta += (m - n) * (h + 1);
        n = m;
        for (char32_t c : text) {
            if (c < n) ++delta;
            if (c != n) continue;
            std::uint64_t q = delta;
            for (std::uint64_t k = base;; k += base) {
                const std::uint64_t t = k <= bias ? t_min : k >= bias + t_max ? t_max : k - bias;
                if (q < t) break;
                const std::uint64_t d = t + (q - t) % (base - t);
                out += static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26);
                q = (q - t) / (base - t);
            }
            out += static_cast<char>(q < 26 ? 'a' + q : '0' + q - 26);
            bias = adapt(delta, h + 1, h == b);
            delta = 0;
            ++h;
        }
        ++delta;
        ++n;
    }
    return out;
}

TEST(Punycode, LongLabelsMatchTheTextbookAndComeBack) {
    const char32_t alphabet[] = {U'a',      U'z',          U'7',         U'-',      U'\u00e9',
                                 U'\u00df', U'\u0431',     U'\u05d0',    U'\u4e2d', U'\u4e2e',
                                 U'\uac00', U'\U0001F600', U'\U00020000'};
    for (std::size_t length : {1u, 2u, 17u, 300u, 4000u}) {
        std::u32string text;
        std::uint32_t state = 12345;
        for (std::size_t i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            text += alphabet[(state >> 16) % std::size(alphabet)];
        }
        const std::string encoded = encode(text);
        EXPECT_EQ(encoded, reference_encode(text)) << length;
        std::u32string decoded;
        ASSERT_TRUE(punycode_decode(encoded, decoded)) << length;
        EXPECT_TRUE(decoded == text) << length;
    }
}

TEST(Punycode, ReportsOverflowInsteadOfWrapping) {
    // (0x10FFFF - 0x80) * 5001 does not fit the encoder's 32-bit deltas.
    std::u32string text(5000, U'a');
    text += U'\U0010FFFF';
    std::string out;
    EXPECT_FALSE(punycode_encode(text, out));
}

TEST(Normalization, OrdersAndComposesMarks) {
    struct Case {
        std::u32string input, nfc;
    };
    const Case cases[] = {
        // Marks of different classes in either order compose alike.
        {U"a\u0323\u0302", U"\u1ead"},
        {U"a\u0302\u0323", U"\u1ead"},
        // A second mark of the same class is blocked from the starter.
        {U"a\u0301\u0301", U"\u00e1\u0301"},
        // Hangul composes by arithmetic, in one or two steps.
        {U"\u1100\u1161\u11a8", U"\uac01"},
        {U"\uac00\u11a8", U"\uac01"},
        {U"\uac01", U"\uac01"},
        // An excluded composition stays decomposed.
        {U"\u05d0\u05b7", U"\u05d0\u05b7"},
        // A precomposed letter with a mark that sorts before its own.
        {U"\u00e2\u0323", U"\u1ead"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(tovi::url::to_nfc(c.input) == c.nfc);
        EXPECT_EQ(tovi::url::is_nfc(c.input), c.input == c.nfc);
    }
}

// CheckBidi, through domain-to-ASCII. A domain is held to the rule once
// any label holds right-to-left text.
TEST(DomainToAscii, AppliesTheBidiRuleToBidiDomainsOnly) {
    const tovi::url_cases::DomainCase cases[] = {
        {"\u05d0\u05d1", "xn--4dbc"},  {"\u05d0-\u05d1", "xn----zhce"},
        {"\u05d0\u05b7", "xn--fdb3c"},  // a right-to-left label may end in marks
        {"\u05d01", "xn--1-zhc"},       // or in a European digit
        {"\u0627\u0661", "xn--mgb0j"},  // or in an Arabic one
        {"0\u05d0", nullptr},           // must start with a letter
        {"\u05d0a", nullptr},           // no left-to-right letter inside
        {"\u05d0-", nullptr},           // must end in a letter or digit
        {"\u05d01\u0661", nullptr},     // not both kinds of digits
        {"a\u05d0", nullptr},           // no right-to-left letter in a left-to-right label
        {"a-.\u05d0", nullptr},         // a left-to-right label ends in a letter or digit
        {"1a.\u05d0", nullptr},         // and starts with a letter
        {"a.\u0661", nullptr},          // an Arabic digit makes it a bidi domain too
        {"a-.\u00e9", "a-.xn--9ca"},    // without right-to-left text, none of that
        {"1a.\u00e9", "1a.xn--9ca"},
    };
    tovi::url_cases::expect_domains(cases);
}

// Hostile sizes finish: long runs of marks, many labels, a long Punycode
// label after a non-ASCII one.
TEST(DomainToAscii, HandlesHugeNamesWithoutBlowingUp) {
    std::string marks = "a";
    for (int i = 0; i < (1 << 16); ++i) marks += "\xcc\x81\xcc\xa3";  // U+0301 U+0323
    EXPECT_TRUE(tovi::url::domain_to_ascii(marks));

    std::string labels;
    for (int i = 0; i < (1 << 15); ++i) labels += "\xc3\xa9.";
    EXPECT_TRUE(tovi::url::domain_to_ascii(labels));

    std::u32string long_label;
    for (int i = 0; i < (1 << 15); ++i) long_label += static_cast<char32_t>(0x4e00 + i % 5000);
    const std::string ace = "\xc3\xa9.xn--" + encode(long_label);
    const auto result = tovi::url::domain_to_ascii(ace);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "xn--9ca" + ace.substr(2));
}

}  // namespace
