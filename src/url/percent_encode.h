#pragma once
// Percent-encode sets and the encode/decode helpers the parser builds on.
// Bytes at or above 0x80 are always encoded: the parser works on UTF-8, so
// encoding a code point means encoding each byte of its UTF-8 form.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovi::url {

enum EncodeSet : std::uint8_t {
    c0_control_set = 1 << 0,
    fragment_set = 1 << 1,
    query_set = 1 << 2,
    special_query_set = 1 << 3,
    path_set = 1 << 4,
    userinfo_set = 1 << 5,
};

namespace detail {
// Each set includes the one it extends, as the standard defines them.
constexpr std::array<std::uint8_t, 256> make_encode_table() {
    std::array<std::uint8_t, 256> t{};
    auto add = [&t](std::uint8_t sets, std::string_view chars) {
        for (char c : chars) t[static_cast<unsigned char>(c)] |= sets;
    };
    const std::uint8_t all =
        c0_control_set | fragment_set | query_set | special_query_set | path_set | userinfo_set;
    for (int b = 0; b < 0x20; ++b) t[b] = all;
    for (int b = 0x7f; b < 0x100; ++b) t[b] = all;
    add(fragment_set | query_set | special_query_set | path_set | userinfo_set, " \"<>");
    add(fragment_set | path_set | userinfo_set, "`");
    add(query_set | special_query_set | path_set | userinfo_set, "#");
    add(special_query_set, "'");
    add(path_set | userinfo_set, "?^{}");
    add(userinfo_set, "/:;=@[\\]|");
    return t;
}
inline constexpr std::array<std::uint8_t, 256> encode_table = make_encode_table();
inline constexpr char hex_upper[] = "0123456789ABCDEF";
}  // namespace detail

inline bool in_encode_set(unsigned char byte, EncodeSet set) {
    return (detail::encode_table[byte] & set) != 0;
}

inline void append_percent_encoded(std::string& out, char c, EncodeSet set) {
    const auto byte = static_cast<unsigned char>(c);
    if (in_encode_set(byte, set)) {
        out += '%';
        out += detail::hex_upper[byte >> 4];
        out += detail::hex_upper[byte & 0xf];
    } else {
        out += c;
    }
}

// Copies runs that need no encoding in one piece.
inline void append_percent_encoded(std::string& out, std::string_view s, EncodeSet set) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!in_encode_set(static_cast<unsigned char>(s[i]), set)) continue;
        out.append(s.data() + run, i - run);
        append_percent_encoded(out, s[i], set);
        run = i + 1;
    }
    out.append(s.data() + run, s.size() - run);
}

// Decodes every "%XY" with two hex digits; other '%' stay as they are.
std::string percent_decode(std::string_view s);

}  // namespace tovi::url
