#include "window/endpoint.h"

#include <algorithm>
#include <cstdlib>

#include "url/utf8.h"

namespace tovi::window {

std::optional<std::string> cloud_url_from_environment() {
    if (const char* value = std::getenv(std::string(cloud_url_variable).c_str())) return value;
    return std::nullopt;
}

Expected<url::Url, std::string> resolve_endpoint(const std::optional<std::string>& env_value,
                                                 const std::vector<std::string>& args,
                                                 const std::optional<url::Url>& frontend_dist) {
    // The parser would repair bad bytes into U+FFFD; a value that is not
    // text at all is not an address someone meant, so it is passed over.
    if (env_value && url::is_valid_utf8(*env_value)) {
        if (auto parsed = url::parse(*env_value)) return std::move(*parsed);
    }
    // Byte comparison: an argument that is not UTF-8 simply does not match.
    if (std::ranges::find(args, dev_switch) != args.end()) {
        if (auto parsed = url::parse(dev_endpoint)) return std::move(*parsed);
    }
    if (frontend_dist) return *frontend_dist;
    return unexpected(std::string(frontend_dist_not_url_message));
}

}  // namespace tovi::window
