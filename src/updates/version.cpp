/*
 * Parses and orders semantic versions. parse_version cuts the text at the first '+' (build) and
 * then at the first '-' (pre-release), and reads major, minor and patch with parse_core_number. It
 * reads both identifier lists with parse_identifiers and prefixes every error with the quoted
 * input. compare_versions orders the core numbers, then a release after its pre-releases, then the
 * pre-release lists, and finally the build lists; for parsed versions only identical texts compare
 * equal. to_string writes the parts back in the same shape.
 */
#include "updates/version.h"

#include <algorithm>

namespace tovi::updates {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), is_digit);
}

std::string quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    out += s;
    out += '"';
    return out;
}

// One of major, minor, patch: "0" or digits without a leading zero, within 64 bits.
Expected<std::uint64_t, std::string> parse_core_number(std::string_view digits,
                                                       std::string_view what) {
    if (digits.empty()) return unexpected("the " + std::string(what) + " version number is empty");
    if (!all_digits(digits)) {
        return unexpected("the " + std::string(what) + " version " + quoted(digits) +
                          " is not a number");
    }
    // "0" passes, but "00" and "07" are rejected.
    if (digits.size() > 1 && digits[0] == '0') {
        return unexpected("the " + std::string(what) + " version " + quoted(digits) +
                          " has a leading zero");
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // value * 10 + d fits in 64 bits exactly when value <= (UINT64_MAX - d) / 10. For
        // 18446744073709551615 the last step has value 1844674407370955161 and d 5, which passes;
        // "18446744073709551616" has d 6, which fails.
        if (value > (UINT64_MAX - d) / 10) {
            return unexpected("the " + std::string(what) + " version " + quoted(digits) +
                              " is too large");
        }
        value = value * 10 + d;
    }
    return value;
}

// Dot-separated identifiers of the pre-release or build part.
Expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text,
                                                                  bool pre_release) {
    const char* part = pre_release ? "pre-release" : "build metadata";
    std::vector<std::string> identifiers;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view id = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Catches "1.0.0-rc..1", a leading or trailing dot, and an empty part after '-' or '+',
        // such as "1.0.0-".
        if (id.empty()) return unexpected(std::string("the ") + part + " has an empty identifier");
        for (char c : id) {
            if (!is_identifier_char(c)) {
                return unexpected(std::string("the ") + part + " identifier " + quoted(id) +
                                  " contains a character other than ASCII letters, digits and "
                                  "hyphens");
            }
        }
        // Only all-digit pre-release identifiers are checked: "0a" is alphanumeric and allowed,
        // and build identifiers such as "001" are kept as written.
        if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id)) {
            return unexpected("the numeric pre-release identifier " + quoted(id) +
                              " has a leading zero");
        }
        identifiers.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return identifiers;
}

// Digit strings of any length compared by value: "0010" == "10".
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    const auto trim = [](std::string_view s) {
        // An all-zero string trims to empty, so "000" equals "0". Comparing the trimmed lengths
        // first, then the characters, orders digit strings of any length without converting them
        // to integers.
        const std::size_t nz = s.find_first_not_of('0');
        return nz == std::string_view::npos ? std::string_view{} : s.substr(nz);
    };
    const std::string_view ta = trim(a), tb = trim(b);
    if (ta.size() != tb.size()) return ta.size() <=> tb.size();
    const int c = ta.compare(tb);
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::strong_ordering compare_text(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// SemVer precedence of two pre-release identifiers: numeric ones by value and
// before alphanumeric ones, alphanumeric ones in ASCII order.
std::strong_ordering compare_pre_release_identifier(std::string_view a, std::string_view b) {
    const bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) return compare_numeric(a, b);
    // Numeric identifiers sort before alphanumeric ones: "rc.2" < "rc.alpha".
    if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
    return compare_text(a, b);
}

// Build identifiers may carry leading zeros; equal values then order by the
// number of leading zeros so that distinct texts never compare equal.
std::strong_ordering compare_build_identifier(std::string_view a, std::string_view b) {
    const bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        if (auto c = compare_numeric(a, b); c != 0) return c;
        // The same value with more leading zeros sorts later: "01" > "1".
        return a.size() <=> b.size();
    }
    if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
    return compare_text(a, b);
}

template <class Compare>
std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b, Compare compare) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare(a[i], b[i]); c != 0) return c;
    }
    // When every shared identifier is equal, the longer list is later: "rc.1" < "rc.1.1", and an
    // empty build list sorts first.
    return a.size() <=> b.size();
}

// The lead character goes before the first identifier only, and an empty list writes nothing, so
// to_string omits '-' and '+' when their parts are absent.
void append_identifiers(std::string& out, char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        out += i == 0 ? lead : '.';
        out += ids[i];
    }
}

}  // namespace

std::string Version::to_string() const {
    std::string out =
        std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    append_identifiers(out, '-', pre_release);
    append_identifiers(out, '+', build);
    return out;
}

Expected<Version, std::string> parse_version(std::string_view text) {
    const auto fail = [&](const std::string& why) -> Unexpected<std::string> {
        return unexpected("invalid semantic version " + quoted(text) + ": " + why);
    };
    if (text.empty()) return fail("the text is empty");

    std::string_view rest = text;
    std::string_view build_text, pre_text;
    bool has_build = false, has_pre = false;
    // '+' is split off first, so a hyphen inside build metadata, as in "1.0.0+a-b", stays in the
    // build part and does not start a pre-release.
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        has_build = true;
        build_text = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
    }
    // The first hyphen starts the pre-release; later hyphens belong to it.
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        has_pre = true;
        pre_text = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
    }

    Version v;
    const char* names[] = {"major", "minor", "patch"};
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = rest.find('.', start);
        if (i < 2 && dot == std::string_view::npos) {
            return fail("expected major.minor.patch");
        }
        if (i == 2 && dot != std::string_view::npos) {
            return fail("expected exactly three numbers in major.minor.patch");
        }
        const std::string_view part =
            rest.substr(start, i < 2 ? dot - start : std::string_view::npos);
        auto n = parse_core_number(part, names[i]);
        // The error text of parse_core_number is wrapped again by fail, so the message names both
        // the input and the faulty part.
        if (!n) return fail(n.error());
        *fields[i] = *n;
        start = dot + 1;
    }
    if (has_pre) {
        auto ids = parse_identifiers(pre_text, true);
        if (!ids) return fail(ids.error());
        v.pre_release = std::move(*ids);
    }
    if (has_build) {
        auto ids = parse_identifiers(build_text, false);
        if (!ids) return fail(ids.error());
        v.build = std::move(*ids);
    }
    return v;
}

std::string_view strip_leading_v(std::string_view text) {
    // Removes all leading lowercase 'v's: "vv1.0.0" gives "1.0.0", and "vvv" gives an empty view,
    // which parse_version then rejects.
    const std::size_t first = text.find_first_not_of('v');
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A pre-release orders before its release.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    // Both lists are non-empty or both are empty here, because a pre-release against a release was
    // decided just above.
    if (auto c = compare_lists(a.pre_release, b.pre_release, compare_pre_release_identifier);
        c != 0) {
        return c;
    }
    // Build metadata only breaks ties, so "1.0.0+b" is later than "1.0.0+a".
    return compare_lists(a.build, b.build, compare_build_identifier);
}

bool is_newer_release(const Version& release, const Version& running, bool allow_downgrades) {
    // With downgrades allowed, any difference counts, build metadata included: a 0.8.0 release
    // against a running 0.9.0 is accepted.
    if (allow_downgrades) return !(release == running);
    // Without downgrades, the release must be strictly later: "1.0.0" against a running
    // "1.0.0-rc.1" is newer, and "1.0.0" against "1.0.0" is not.
    return compare_versions(release, running) == std::strong_ordering::greater;
}

}  // namespace tovi::updates
