#pragma once
// Package information carried beside the configuration record.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace tovi::config {

struct PackageInfo {
    std::string name;     // "Tovi"
    std::string version;  // "0.8.0", the configuration record's
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string authors;
    std::string description;
    std::string package_name;  // "tovi-desktop"
};

// From the package JSON ({"name", "version", "authors", "description",
// "packageName"}); the version must be a semantic version (MAJOR.MINOR.PATCH,
// optionally with a pre-release and build metadata). The embedded package
// information takes its version from the configuration record (embed.cmake),
// so that the program, its bundle manifest and the release agree.
Expected<PackageInfo, std::string> parse_package_info(std::string_view json);

}  // namespace tovi::config
