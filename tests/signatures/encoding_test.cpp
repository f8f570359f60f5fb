#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updates/signatures/text_encoding.h"

namespace tovi::updates {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(StrictBase64, DecodesCanonicalText) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"", ""},        {"Zg==", "f"},        {"Zm8=", "fo"},
        {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& [text, decoded] : cases) {
        auto out = decode_base64(text);
        ASSERT_TRUE(out.has_value()) << text << ": " << out.error();
        EXPECT_EQ(*out, bytes(decoded)) << text;
    }
}

TEST(StrictBase64, RejectsNonCanonicalText) {
    struct Case {
        std::string_view text;
        std::string_view reason;  // part of the explanation
    };
    const std::vector<Case> cases = {
        {"Zg", "padding"},     // missing padding
        {"Zg=", "padding"},    // short padding
        {"Zg===", "padding"},  // padding too long
        {"Zm8==", "padding"},  // padding where none more belongs
        {"Zh==", "non-zero"},  // leftover bits set ('h' = 0b100001)
        {"Zm9=", "non-zero"},  // leftover bits set
        {"Zm9vY", "length"},   // a lone last character
        {"Zm9v\n", "byte 0x0a at position 4"},
        {"Zm9v ", "position 4"},
        {"Zg==Zg==", "'Z' at position 4"},  // data after the padding
        {"Zm9v!", "'!' at position 4"},
        {"Zm-_", "'-' at position 2"},  // URL-safe alphabet is not ours
        {std::string_view("Zg\0=", 4), "byte 0x00"},
        // Bytes from 0x80 up are not '/' (libsodium 1.0.18 reads them so).
        {"Zm9\xd0", "byte 0xd0 at position 3"},
        {"\xffm9v", "byte 0xff at position 0"},
    };
    for (const auto& c : cases) {
        auto out = decode_base64(c.text);
        ASSERT_FALSE(out.has_value()) << c.text;
        EXPECT_NE(out.error().find("invalid base64"), std::string::npos) << out.error();
        EXPECT_NE(out.error().find(c.reason), std::string::npos) << c.text << " -> " << out.error();
    }
}

TEST(StrictBase64, FixedBufferRefusesOverflow) {
    std::array<std::uint8_t, 2> out{};
    EXPECT_FALSE(decode_base64_into("Zm9v", out).has_value());
    auto n = decode_base64_into("Zm8=", out);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 2u);
}

TEST(Utf8, AcceptsOnlyWellFormedText) {
    const std::vector<std::pair<std::string_view, bool>> cases = {
        {"", true},
        {"untrusted comment: plain ASCII\n", true},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91", true},  // 2, 3 and 4 bytes
        {"\xf4\x8f\xbf\xbf", true},                           // U+10FFFF
        {"\xef\xbf\xbf", true},                               // U+FFFF
        {"\xff", false},
        {"\x80", false},              // lone continuation byte
        {"\xc3", false},              // truncated
        {"\xe2\x82", false},          // truncated
        {"\xc0\xaf", false},          // overlong '/'
        {"\xc1\xbf", false},          // overlong
        {"\xe0\x80\xaf", false},      // overlong
        {"\xf0\x80\x80\xaf", false},  // overlong
        {"\xed\xa0\x80", false},      // surrogate U+D800
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\xe2\x28\xa1", false},  // bad continuation
    };
    for (const auto& [text, valid] : cases) {
        const auto b = bytes(text);
        EXPECT_EQ(is_valid_utf8(b), valid) << testing::PrintToString(std::string(text));
    }
}

}  // namespace
}  // namespace tovi::updates
