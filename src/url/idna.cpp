// Domain to ASCII: an ASCII lowercase fast path, ICU's UTS #46 otherwise.

#include <unicode/uidna.h>

#include <climits>
#include <exception>
#include <string>

#include "url/host.h"
#include "url/url.h"
#include "url/utf8.h"

namespace tovi::url {
namespace {

// The URL Standard runs UTS #46 without CheckHyphens and VerifyDnsLength.
// ICU cannot switch those checks off, so their error bits are ignored.
constexpr std::uint32_t ignored_idna_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// One instance for the process: ICU's UTS46 object is immutable after
// construction and safe to share between threads.
const UIDNA* uts46() {
    static const UIDNA* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

Expected<std::string, ParseError> icu_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return unexpected(ParseError{"IDNA is unavailable"});
    if (domain.size() > static_cast<std::size_t>(INT_MAX / 4))
        return unexpected(ParseError{"domain too long"});
    std::string out(domain.size() * 2 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length =
            uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                   out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) return unexpected(ParseError{"invalid domain"});
        if ((info.errors & ~ignored_idna_errors) != 0)
            return unexpected(ParseError{"invalid international domain name"});
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return unexpected(ParseError{"invalid domain"});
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
        auto converted = is_valid_utf8(domain) ? icu_to_ascii(domain)
                                               : icu_to_ascii(replace_invalid_utf8(domain));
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
