#pragma once
// The special schemes and their default ports.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovi::url {

bool is_special_scheme(std::string_view scheme);

}  // namespace tovi::url
