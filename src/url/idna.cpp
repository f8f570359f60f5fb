// Domain to ASCII: UTS #46 ToASCII with the options the URL Standard uses
// (nontransitional, CheckBidi and CheckJoiners on; CheckHyphens,
// UseSTD3ASCIIRules and VerifyDnsLength off), on our own Unicode tables.

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "url/host.h"
#include "url/normalize.h"
#include "url/punycode.h"
#include "url/unicode_tables.h"
#include "url/url.h"
#include "url/utf8.h"

namespace tovi::url {
namespace {

constexpr char32_t zero_width_non_joiner = 0x200C, zero_width_joiner = 0x200D;
constexpr std::uint8_t virama = 9;

ParseError invalid() {
    return ParseError{"invalid international domain name"};
}

bool starts_with_ace_prefix(std::u32string_view label) {
    return label.size() >= 4 && label[0] == 'x' && label[1] == 'n' && label[2] == '-' &&
           label[3] == '-';
}

bool all_ascii(std::u32string_view label) {
    return std::all_of(label.begin(), label.end(), [](char32_t c) { return c < 0x80; });
}

// ContextJ: a joiner must follow a virama; a non-joiner may instead sit
// between a left- or dual-joining and a right- or dual-joining letter, with
// transparent letters between.
bool joiners_allowed(std::u32string_view label) {
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char32_t c = label[i];
        if (c != zero_width_non_joiner && c != zero_width_joiner) continue;
        if (i > 0 && combining_class(label[i - 1]) == virama) continue;
        if (c == zero_width_joiner) return false;
        std::size_t left = i;
        while (left > 0 && joining_type(label[left - 1]) == JoiningType::T) --left;
        if (left == 0) return false;
        const JoiningType before = joining_type(label[left - 1]);
        if (before != JoiningType::L && before != JoiningType::D) return false;
        std::size_t right = i + 1;
        while (right < label.size() && joining_type(label[right]) == JoiningType::T) ++right;
        if (right == label.size()) return false;
        const JoiningType after = joining_type(label[right]);
        if (after != JoiningType::R && after != JoiningType::D) return false;
    }
    return true;
}

// The validity criteria a label must meet after mapping (and, for a
// Punycode label, after decoding).
bool label_is_valid(std::u32string_view label, bool decoded) {
    if (decoded && !is_nfc(label)) return false;
    if (starts_with_ace_prefix(label)) return false;
    if (!label.empty() && is_mark(label.front())) return false;
    for (char32_t c : label) {
        if (c == '.') return false;
        if (c < 0x80) continue;  // ASCII is valid without STD3 rules
        const IdnaStatus status = idna_status(c);
        if (status != IdnaStatus::valid && status != IdnaStatus::deviation) return false;
    }
    return joiners_allowed(label);
}

bool is_rtl_class(BidiClass b) {
    return b == BidiClass::R || b == BidiClass::AL || b == BidiClass::AN;
}

// The six conditions on a label of a domain name that holds right-to-left
// text.
bool satisfies_bidi_rule(std::u32string_view label) {
    if (label.empty()) return true;
    const BidiClass first = bidi_class(label.front());
    const bool rtl = first == BidiClass::R || first == BidiClass::AL;
    if (!rtl && first != BidiClass::L) return false;
    bool has_en = false, has_an = false;
    for (char32_t c : label) {
        const BidiClass b = bidi_class(c);
        switch (b) {
            case BidiClass::EN:
                has_en = true;
                break;
            case BidiClass::AN:
                if (!rtl) return false;
                has_an = true;
                break;
            case BidiClass::R:
            case BidiClass::AL:
                if (!rtl) return false;
                break;
            case BidiClass::L:
                if (rtl) return false;
                break;
            case BidiClass::ES:
            case BidiClass::CS:
            case BidiClass::ET:
            case BidiClass::ON:
            case BidiClass::BN:
            case BidiClass::NSM:
                break;
            default:
                return false;
        }
    }
    if (rtl && has_en && has_an) return false;
    std::size_t last = label.size();
    while (last > 0 && bidi_class(label[last - 1]) == BidiClass::NSM) --last;
    if (last == 0) return false;
    const BidiClass end = bidi_class(label[last - 1]);
    if (rtl)
        return end == BidiClass::R || end == BidiClass::AL || end == BidiClass::EN ||
               end == BidiClass::AN;
    return end == BidiClass::L || end == BidiClass::EN;
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t c = 0;
        std::size_t length = utf8_sequence_at(text, c);
        if (length == 0) {  // the caller hands over valid UTF-8 only
            c = 0xFFFD;
            length = 1;
        }
        out += c;
        text.remove_prefix(length);
    }
    return out;
}

// UTS #46 ToASCII of a valid UTF-8 domain.
Expected<std::string, ParseError> to_ascii(std::string_view domain) {
    std::u32string mapped;
    mapped.reserve(domain.size());
    for (char32_t c : decode_utf8(domain)) idna_map(c, mapped);
    if (std::any_of(mapped.begin(), mapped.end(), may_change_under_nfc)) mapped = to_nfc(mapped);

    std::vector<std::u32string> labels;
    bool bidi_domain = false;
    std::size_t begin = 0;
    while (true) {
        std::size_t end = mapped.find(U'.', begin);
        if (end == std::u32string::npos) end = mapped.size();
        std::u32string label = mapped.substr(begin, end - begin);
        bool decoded = false;
        if (starts_with_ace_prefix(label)) {
            if (!all_ascii(label)) return unexpected(invalid());
            std::string ascii(label.begin() + 4, label.end());
            if (!punycode_decode(ascii, label)) return unexpected(invalid());
            if (label.empty() || all_ascii(label)) return unexpected(invalid());
            decoded = true;
        }
        if (!label_is_valid(label, decoded)) return unexpected(invalid());
        if (!bidi_domain)
            bidi_domain = std::any_of(label.begin(), label.end(),
                                      [](char32_t c) { return is_rtl_class(bidi_class(c)); });
        labels.push_back(std::move(label));
        if (end == mapped.size()) break;
        begin = end + 1;
    }
    if (bidi_domain && !std::all_of(labels.begin(), labels.end(),
                                    [](const std::u32string& l) { return satisfies_bidi_rule(l); }))
        return unexpected(invalid());

    std::string out;
    out.reserve(domain.size() + 8);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out += '.';
        const std::u32string& label = labels[i];
        if (all_ascii(label)) {
            for (char32_t c : label) out += static_cast<char>(c);
        } else {
            out += "xn--";
            if (!punycode_encode(label, out)) return unexpected(invalid());
        }
    }
    return out;
}

Expected<std::string, ParseError> domain_to_ascii_unguarded(std::string_view domain) {
    std::string result;
    if (is_ascii(domain)) {
        // ASCII domains are only lowercased, even with "xn--" labels: browsers
        // do not reject an ASCII host for its Punycode.
        result.assign(domain);
        for (char& c : result)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    } else {
        auto converted =
            is_valid_utf8(domain) ? to_ascii(domain) : to_ascii(replace_invalid_utf8(domain));
        if (!converted) return converted;
        result = std::move(*converted);
    }
    if (result.empty()) return unexpected(ParseError{"empty host"});
    for (char c : result)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return unexpected(ParseError{"forbidden code point in domain"});
    return result;
}

}  // namespace

// Allocation is the only thing that can throw here (a domain too large for
// memory); it is reported as a bad domain.
Expected<std::string, ParseError> domain_to_ascii(std::string_view domain) {
    try {
        return domain_to_ascii_unguarded(domain);
    } catch (const std::exception& e) {
        return unexpected(ParseError{std::string("cannot convert domain: ") + e.what()});
    }
}

}  // namespace tovi::url
