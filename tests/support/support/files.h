#pragma once
// Whole-file reads and writes, and finding programs on PATH.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovi::testing {

// The file's bytes; empty when it cannot be read (tests poll for files that
// do not exist yet).
std::string read_file(const std::filesystem::path& path);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

// Replaces the file's contents, making the folders above it first; throws
// when the file cannot be written.
void write_file(const std::filesystem::path& path, std::string_view contents);

// The first executable of that name in the folders of PATH, or nothing.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

}  // namespace tovi::testing
