#include "updates/signatures/text_encoding.h"

#include <sodium.h>

#include "base/utf8.h"

namespace tovi::updates {
namespace {

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// libsodium only says "no"; find the first reason a reader can act on.
std::string explain_base64_failure(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_base64_char(text[i])) ++i;
    const std::size_t data_chars = i;
    std::size_t pads = 0;
    while (i < text.size() && text[i] == '=') ++i, ++pads;
    if (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::string what;
        if (b >= 0x21 && b <= 0x7e) {
            what = std::string("character '") + text[i] + "'";
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            what = std::string("byte 0x") + hex[b >> 4] + hex[b & 15];
        }
        return "invalid base64: unexpected " + what + " at position " + std::to_string(i);
    }
    const std::size_t remainder = data_chars % 4;
    if (remainder == 1) return "invalid base64: the length is impossible (a lone last character)";
    const std::size_t needed_pads = remainder == 0 ? 0 : 4 - remainder;
    if (pads != needed_pads) {
        return "invalid base64: expected " + std::to_string(needed_pads) +
               " padding character(s) at the end, found " + std::to_string(pads);
    }
    return "invalid base64: the last character has non-zero unused bits";
}

}  // namespace

Expected<std::size_t, std::string> decode_base64_into(std::string_view text,
                                                      std::span<std::uint8_t> out) {
    static const bool sodium_ready = sodium_init() >= 0;
    (void)sodium_ready;
    // libsodium (1.0.18) reads every byte from 0x80 up as '/', so a text with
    // such bytes would decode as if it were another, valid text. Only the
    // alphabet and the pad character get through to it.
    for (char c : text) {
        if (!is_base64_char(c) && c != '=') return unexpected(std::string("malformed base64"));
    }
    std::size_t written = 0;
    const char* end = nullptr;
    const int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr,
                                     &written, &end, sodium_base64_VARIANT_ORIGINAL);
    // With an end pointer libsodium stops quietly at the first character it
    // does not expect; everything must have been consumed to count as valid.
    if (rc != 0 || end != text.data() + text.size()) {
        return unexpected(std::string("malformed base64"));
    }
    return written;
}

Expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    auto n = decode_base64_into(text, bytes);
    if (!n) return unexpected(explain_base64_failure(text));
    bytes.resize(*n);
    return bytes;
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
    return tovi::is_valid_utf8(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tovi::updates
