/*
 * Parses a URL's host text into a kind and its serialized form. Bracketed text goes through
 * parse_ipv6 and is written back compressed. Non-special URLs get opaque hosts, which are checked
 * against forbidden bytes and then percent-encoded. Otherwise the text is percent-decoded and
 * converted by domain_to_ascii. If its last label looks numeric, the result must parse as IPv4 and
 * is rewritten as dotted decimal; otherwise it stays a domain.
 */
#include "url/host.h"

#include <optional>

#include "url/percent_encode.h"
#include "url/utf8.h"

namespace tovi::url {
namespace {

ParseError error(const char* message) {
    return ParseError{message};
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One dotted part of an IPv4 address: decimal, "0x" hex or leading-zero
// octal. Values saturate well above 2^32, which every caller rejects anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    // An empty part, as in "1..2", is not a number.
    if (part.empty()) return std::nullopt;
    int radix = 10;
    // The prefix picks the radix: "0x1F" is 31 and "017" is 15. A lone "0" stays decimal because
    // both tests need two characters. "0x" alone leaves no digits and yields 0.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    constexpr std::uint64_t saturated = std::uint64_t{1} << 40;
    for (char c : part) {
        const int digit = hex_digit_value(c);
        // hex_digit_value accepts a-f in every radix, so the radix test is what rejects "09" as
        // octal and "1a" as decimal.
        if (digit < 0 || digit >= radix) return std::nullopt;
        value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
        // Clamping at 2^40 keeps the multiplication from wrapping, and such a value is already
        // past every limit parse_ipv4 allows.
        if (value > saturated) value = saturated;
    }
    return value;
}

Expected<Host, ParseError> parse_opaque_host(std::string_view input) {
    // Only the host set is checked, so '%' and control bytes pass here; the appended text is then
    // percent-encoded with c0_control_set.
    for (char c : input)
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
            return unexpected(error("forbidden code point in host"));
    Host host;
    host.kind = input.empty() ? HostKind::empty : HostKind::opaque;
    host.serialized.reserve(input.size());
    append_percent_encoded(host.serialized, input, c0_control_set);
    return host;
}

}  // namespace

namespace {

constexpr bool forbidden_in_host(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Looked up for every byte of every domain, hence a table.
constexpr std::array<bool, 256> forbidden_in_domain = [] {
    std::array<bool, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
        const auto b = static_cast<unsigned char>(c);
        // A domain forbids everything a host forbids, plus bytes up to 0x1f, '%' and 0x7f; bytes
        // from 0x80 up are not forbidden.
        table[c] = forbidden_in_host(b) || b <= 0x1f || b == '%' || b == 0x7f;
    }
    return table;
}();

}  // namespace

bool is_forbidden_host_code_point(unsigned char c) {
    return forbidden_in_host(c);
}

bool is_forbidden_domain_code_point(unsigned char c) {
    return forbidden_in_domain[c];
}

bool ends_in_a_number(std::string_view input) {
    // One trailing dot is ignored, so "1.2.3.4." counts, while a lone "." is not a number.
    if (!input.empty() && input.back() == '.') {
        input.remove_suffix(1);
        if (input.empty()) return false;
    }
    const std::size_t dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    // An all-decimal last label is numeric outright. Any other label is numeric only if it parses
    // in a prefixed radix, so "a.0x7f" and even "a.0x" count. "com" fails because 'c' exceeds
    // radix 10.
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) all_digits = all_digits && is_ascii_digit(c);
        if (all_digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

Expected<std::uint32_t, ParseError> parse_ipv4(std::string_view input) {
    if (!input.empty() && input.back() == '.') input.remove_suffix(1);
    std::uint64_t numbers[4];
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = input.find('.', start);
        const std::string_view part = input.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Checked before the fifth part is parsed, so five parts fail with this message whatever
        // the fifth holds.
        if (count == 4) return unexpected(error("IPv4 address with too many parts"));
        const auto number = parse_ipv4_number(part);
        if (!number) return unexpected(error("invalid IPv4 address part"));
        numbers[count++] = *number;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return unexpected(error("IPv4 address part out of range"));
    // The last part may fill 5 - count bytes: up to 2^32 - 1 alone, up to 255 with four parts. For
    // "1.65536", 65536 < 2^24, giving 1.1.0.0.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
    if (numbers[count - 1] >= limit) return unexpected(error("IPv4 address out of range"));
    std::uint64_t address = numbers[count - 1];
    // Part i lands in byte 3 - i from the bottom, so "127.1" becomes 0x7f000001.
    for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 0xff);
        if (i != 0) out += '.';
    }
}

Expected<std::array<std::uint16_t, 8>, ParseError> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    // compress holds the piece index where '::' stands, or -1 when there is none.
    int compress = -1;
    std::size_t p = 0;
    const std::size_t n = input.size();
    auto at = [&](std::size_t i) -> int {
        return i < n ? static_cast<unsigned char>(input[i]) : -1;
    };
    const auto fail = [](const char* m) { return unexpected(error(m)); };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail("IPv6 address starts with a single ':'");
        p += 2;
        compress = ++piece_index;
    }
    while (at(p) != -1) {
        if (piece_index == 8) return fail("IPv6 address with too many pieces");
        // A ':' where a piece should start is the second colon of '::', because the first was
        // consumed after the previous piece.
        if (at(p) == ':') {
            if (compress != -1) return fail("IPv6 address with more than one '::'");
            ++p;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // At most four hex digits make a piece; a fifth digit is then neither ':' nor '.' and
        // fails below.
        while (length < 4 && at(p) != -1 && hex_digit_value(static_cast<char>(at(p))) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_digit_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        // A '.' means the digits just read begin an embedded IPv4 tail, so the pointer rewinds
        // over them and they are reread as decimal.
        if (at(p) == '.') {
            if (length == 0) return fail("IPv6 address with an empty IPv4 part");
            p -= static_cast<std::size_t>(length);
            // Past index 6 there would be fewer than two pieces left for the four IPv4 bytes.
            if (piece_index > 6) return fail("IPv6 address with a misplaced IPv4 part");
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return fail("IPv6 address with an invalid IPv4 part");
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p))))
                    return fail("IPv6 address with an invalid IPv4 part");
                while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return fail("IPv6 address with a leading zero in its IPv4 part");
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255)
                        return fail("IPv6 address with an IPv4 part out of range");
                    ++p;
                }
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return fail("IPv6 address with a short IPv4 part");
            break;
        } else if (at(p) == ':') {
            ++p;
            // A trailing single ':' fails; a trailing '::' leaves the next ':' here and is taken
            // as compress.
            if (at(p) == -1) return fail("IPv6 address ends with ':'");
        } else if (at(p) != -1) {
            return fail("invalid code point in IPv6 address");
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // Pieces after '::' move to the end and the gap stays zero. For "1::2", compress is 1 and
    // piece_index 2, so one swap moves 2 from index 1 to index 7.
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return fail("IPv6 address with too few pieces");
    }
    return address;
}

void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out) {
    // The first longest run of two or more zero pieces is compressed.
    int compress = -1, best = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    bool ignore_zero = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            // At index 0 both colons are written; elsewhere the previous piece already wrote one.
            // [1,0,0,2,0,0,0,3] gives "1:0:0:2::3", since the longer run wins.
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        const unsigned v = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (v >> shift) & 0xf;
            // Leading zero digits are dropped, but a zero piece still prints one '0'.
            if (digit != 0 || started || shift == 0) {
                out += hex[digit];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
}

Expected<Host, ParseError> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        // The brackets are stripped before parse_ipv6 and put back around the compressed form.
        if (input.back() != ']' || input.size() < 2)
            return unexpected(error("unclosed IPv6 address"));
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return unexpected(address.error());
        Host host{HostKind::ipv6, "["};
        serialize_ipv6(*address, host.serialized);
        host.serialized += ']';
        return host;
    }
    if (is_opaque) return parse_opaque_host(input);

    // Most hosts have nothing to decode; they skip the copy.
    const bool needs_decoding = input.find('%') != std::string_view::npos;
    std::string decoded;
    if (needs_decoding) {
        decoded = percent_decode(input);
        // Decoded bytes that are not valid UTF-8 are replaced before domain_to_ascii sees them.
        if (!is_valid_utf8(decoded)) decoded = replace_invalid_utf8(decoded);
    }
    auto ascii = domain_to_ascii(needs_decoding ? std::string_view(decoded) : input);
    if (!ascii) return unexpected(ascii.error());
    // A numeric-looking host must be valid IPv4, so "a.1.999" is an error rather than a domain.
    if (ends_in_a_number(*ascii)) {
        auto ipv4 = parse_ipv4(*ascii);
        if (!ipv4) return unexpected(ipv4.error());
        Host host{HostKind::ipv4, {}};
        serialize_ipv4(*ipv4, host.serialized);
        return host;
    }
    return Host{HostKind::domain, std::move(*ascii)};
}

}  // namespace tovi::url
