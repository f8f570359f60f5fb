#pragma once
// Which cloud endpoint this process shows: TOVI_CLOUD_URL when it holds an
// absolute URL, else the development address when an argument is exactly
// "--dev", else the configured frontendDist URL.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "url/url.h"

namespace tovi::window {

inline constexpr std::string_view cloud_url_variable = "TOVI_CLOUD_URL";
inline constexpr std::string_view dev_switch = "--dev";
inline constexpr std::string_view dev_endpoint = "http://localhost:8888";
inline constexpr std::string_view frontend_dist_not_url_message =
    "frontendDist must be the URL of the Cloud";

// The variable's raw bytes, if it is set.
std::optional<std::string> cloud_url_from_environment();

// `args` includes the program path; `frontend_dist` is the configured value
// when it is a URL, absent when it is missing or a folder or file list.
// Fails only with frontend_dist_not_url_message.
Expected<url::Url, std::string> resolve_endpoint(const std::optional<std::string>& env_value,
                                                 const std::vector<std::string>& args,
                                                 const std::optional<url::Url>& frontend_dist);

}  // namespace tovi::window
