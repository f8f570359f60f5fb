/*
 * Reads the package information JSON into PackageInfo and checks that its version is a semantic
 * version. parse_package_info requires five string fields. It then peels off an optional +build
 * and -pre-release suffix, each checked by valid_identifiers, and splits the rest at two dots into
 * major, minor and patch with parse_number. Every failure returns a message naming the field or
 * the version.
 */
#include "config/package_info.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace tovi::config {
namespace {

bool parse_number(std::string_view text, std::uint64_t& out) {
    // Rejects leading zeros ("01" fails, "0" passes). from_chars must consume the whole text and
    // report no overflow, so "3.4" or a value above the 64-bit range fails.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; in a pre-release
// a numeric one has no leading zero (Semantic Versioning 2.0.0).
bool valid_identifiers(std::string_view text, bool pre_release) {
    if (text.empty()) return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('.', start);
        // With end at npos, substr takes the rest of the text.
        std::string_view id = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (id.empty()) return false;
        bool numeric = true;
        for (char c : id) {
            const bool digit = c >= '0' && c <= '9';
            if (!digit && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-')
                return false;
            numeric = numeric && digit;
        }
        // Only pre-release identifiers forbid a leading zero: "rc.01" fails, while build metadata
        // "001" passes.
        if (pre_release && numeric && id.size() > 1 && id[0] == '0') return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace

Expected<PackageInfo, std::string> parse_package_info(std::string_view json) {
    // Parses without exceptions; malformed text comes back as a discarded value.
    nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return unexpected(std::string("package information: not a JSON object"));
    PackageInfo info;
    const std::pair<const char*, std::string*> fields[] = {
        {"name", &info.name},
        {"version", &info.version},
        {"authors", &info.authors},
        {"description", &info.description},
        {"packageName", &info.package_name},
    };
    for (const auto& [key, out] : fields) {
        auto it = doc.find(key);
        if (it == doc.end() || !it->is_string())
            return unexpected(std::string("package information: \"") + key + "\" must be a string");
        *out = it->get<std::string>();
    }
    // MAJOR.MINOR.PATCH, then an optional -PRE-RELEASE and +BUILD: the
    // version comes from the configuration record, and a staging record may
    // carry either.
    std::string_view v = info.version;
    std::string_view build, pre_release;
    // The '+' is split off first so that a '-' inside build metadata is not taken for a
    // pre-release: "1.0.0+build-7" leaves v = "1.0.0".
    if (auto plus = v.find('+'); plus != std::string_view::npos) {
        build = v.substr(plus + 1);
        v = v.substr(0, plus);
        // Emptying v makes the number check below fail, so a bad suffix reports the whole version
        // as not semantic.
        if (!valid_identifiers(build, false)) v = {};
    }
    if (auto dash = v.find('-'); dash != std::string_view::npos) {
        pre_release = v.substr(dash + 1);
        v = v.substr(0, dash);
        if (!valid_identifiers(pre_release, true)) v = {};
    }
    auto first = v.find('.');
    auto second = first == std::string_view::npos ? first : v.find('.', first + 1);
    if (second == std::string_view::npos || !parse_number(v.substr(0, first), info.major) ||
        !parse_number(v.substr(first + 1, second - first - 1), info.minor) ||
        !parse_number(v.substr(second + 1), info.patch))
        return unexpected("package information: version \"" + info.version +
                          "\" is not a semantic version");
    return info;
}

}  // namespace tovi::config
