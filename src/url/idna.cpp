// Domain to ASCII: UTS #46 ToASCII with the options the URL Standard uses
// (nontransitional, CheckBidi and CheckJoiners on; CheckHyphens,
// UseSTD3ASCIIRules and VerifyDnsLength off), on our own Unicode tables.

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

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

// Valid or deviation, as nontransitional processing wants; ASCII is valid
// without STD3 rules.
bool all_valid(std::u32string_view text) {
    return std::all_of(text.begin(), text.end(), [](char32_t c) {
        if (c < 0x80) return true;
        const IdnaStatus status = idna_status(c);
        return status == IdnaStatus::valid || status == IdnaStatus::deviation;
    });
}

// The validity criteria a label must meet after mapping or, for a Punycode
// label, after decoding. A mapped label is in NFC and valid already (see
// to_ascii); a decoded one is checked for both here.
bool label_is_valid(std::u32string_view label, bool decoded) {
    if (decoded && !(is_nfc(label) && all_valid(label))) return false;
    if (starts_with_ace_prefix(label)) return false;
    if (!label.empty() && is_mark(label.front())) return false;
    if (label.find(U'.') != std::u32string_view::npos) return false;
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

struct MappedDomain {
    std::u32string text;
    bool needs_nfc = false;
    bool right_to_left = false;
};

// The mapping step, straight from UTF-8. ASCII needs no table: it is all
// valid, upper case letters map to lower case. A disallowed code point fails
// the whole name, whatever follows, so the step stops there (nullopt).
std::optional<MappedDomain> map_domain(std::string_view text) {
    MappedDomain mapped;
    mapped.text.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.front());
        if (byte < 0x80) {
            mapped.text +=
                static_cast<char32_t>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            text.remove_prefix(1);
            continue;
        }
        // The caller hands over valid UTF-8 only, so the sequence is decoded
        // without checks; its length still is, to stay inside the text.
        char32_t c = 0xFFFD;
        std::size_t length = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        if (length > text.size()) {
            length = 1;
        } else {
            const auto at = [&](std::size_t i) {
                return static_cast<char32_t>(static_cast<unsigned char>(text[i]) & 0x3F);
            };
            if (length == 2)
                c = (static_cast<char32_t>(byte & 0x1F) << 6) | at(1);
            else if (length == 3)
                c = (static_cast<char32_t>(byte & 0x0F) << 12) | (at(1) << 6) | at(2);
            else
                c = (static_cast<char32_t>(byte & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) |
                    at(3);
        }
        const IdnaMapping m = idna_map(c, mapped.text);
        if (m.status == IdnaStatus::disallowed) return std::nullopt;
        mapped.needs_nfc = mapped.needs_nfc || m.may_change_under_nfc;
        mapped.right_to_left = mapped.right_to_left || m.right_to_left;
        text.remove_prefix(length);
    }
    return mapped;
}

bool has_rtl(std::u32string_view label) {
    // Nothing below the Hebrew block is R, AL or AN.
    return std::any_of(label.begin(), label.end(),
                       [](char32_t c) { return c >= 0x590 && is_rtl_class(bidi_class(c)); });
}

// UTS #46 ToASCII of a valid UTF-8 domain.
Expected<std::string, ParseError> to_ascii(std::string_view domain) {
    std::optional<MappedDomain> mapped_domain = map_domain(domain);
    if (!mapped_domain) return unexpected(invalid());
    std::u32string& mapped = mapped_domain->text;
    // Mapping yields valid code points only, and NFC keeps them valid and
    // keeps the right-to-left ones (the table generator checks both), so
    // neither needs another look after it.
    if (mapped_domain->needs_nfc) mapped = to_nfc(mapped);
    bool bidi_domain = mapped_domain->right_to_left;

    const auto label_count =
        static_cast<std::size_t>(std::count(mapped.begin(), mapped.end(), U'.')) + 1;
    std::vector<std::u32string_view> labels;
    labels.reserve(label_count);
    // Decoded Punycode labels live here; reserved up front so that the views
    // into them stay put.
    std::vector<std::u32string> decoded_labels;
    std::u32string_view rest = mapped;
    for (std::size_t i = 0; i < label_count; ++i) {
        const std::size_t dot = rest.find(U'.');
        std::u32string_view label = rest.substr(0, dot);
        rest.remove_prefix(dot == std::u32string_view::npos ? rest.size() : dot + 1);
        bool decoded = false;
        if (starts_with_ace_prefix(label)) {
            if (!all_ascii(label)) return unexpected(invalid());
            if (decoded_labels.empty()) decoded_labels.reserve(label_count);
            std::string ascii(label.begin() + 4, label.end());
            std::u32string& text = decoded_labels.emplace_back();
            if (!punycode_decode(ascii, text)) return unexpected(invalid());
            if (text.empty() || all_ascii(text)) return unexpected(invalid());
            label = text;
            decoded = true;
        }
        if (!label_is_valid(label, decoded)) return unexpected(invalid());
        if (decoded) bidi_domain = bidi_domain || has_rtl(label);
        labels.push_back(label);
    }
    if (bidi_domain && !std::all_of(labels.begin(), labels.end(), satisfies_bidi_rule))
        return unexpected(invalid());

    std::string out;
    out.reserve(domain.size() + 8);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out += '.';
        const std::u32string_view label = labels[i];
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
