#include "config/package_info.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace tovi::config {
namespace {

bool parse_number(std::string_view text, std::uint64_t& out) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

Expected<PackageInfo, std::string> parse_package_info(std::string_view json) {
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
    std::string_view v = info.version;
    auto first = v.find('.');
    auto second = first == std::string_view::npos ? first : v.find('.', first + 1);
    if (second == std::string_view::npos || !parse_number(v.substr(0, first), info.major) ||
        !parse_number(v.substr(first + 1, second - first - 1), info.minor) ||
        !parse_number(v.substr(second + 1), info.patch))
        return unexpected("package information: version \"" + info.version +
                          "\" is not MAJOR.MINOR.PATCH");
    return info;
}

}  // namespace tovi::config
