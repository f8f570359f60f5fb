#pragma once
// Package information carried beside the configuration record.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace tovi::config {

struct PackageInfo {
    std::string name;     // "Tovi"
    std::string version;  // "0.8.0"
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string authors;
    std::string description;
    std::string package_name;  // "tovi-desktop"
};

// From the package JSON ({"name", "version", "authors", "description",
// "packageName"}); the version must be a plain MAJOR.MINOR.PATCH.
Expected<PackageInfo, std::string> parse_package_info(std::string_view json);

}  // namespace tovi::config
