#pragma once
// The compiled-in configuration: the record (config/tovi.json, or the file
// named by the CMake cache variable TOVI_CONFIG), the package information
// (config/package.json) and the default window icon (config/icons/
// 32x32.rgba), embedded as bytes when the program is built. Linking
// tovi_config_embedded provides these.

#include <cstdint>
#include <span>
#include <string_view>

namespace tovi::config {

inline constexpr int icon_width = 32;
inline constexpr int icon_height = 32;
inline constexpr std::size_t icon_bytes_size = icon_width * icon_height * 4;

std::string_view embedded_record();   // JSON text
std::string_view embedded_package();  // JSON text
// RGBA, 8 bits per channel, row by row; static storage, used without copying.
std::span<const std::uint8_t, icon_bytes_size> default_icon();

}  // namespace tovi::config
