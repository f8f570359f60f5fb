#pragma once
// Reading an application bundle's Info.plist (the XML property-list form).

#include <filesystem>
#include <optional>
#include <string>

namespace tovi::os {

// The text value of CFBundleExecutable in the top-level dictionary, or
// nothing when the file cannot be read or parsed, the key is missing, its
// value is not a <string>, or the name is not a plain file name.
std::optional<std::string> bundle_executable_name(const std::filesystem::path& info_plist);

}  // namespace tovi::os
