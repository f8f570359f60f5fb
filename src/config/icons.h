#pragma once
// The application icon at every size the bundle ships (config/icons, PNG),
// embedded when the program is built: the window carries all of them, and
// registration writes them into the icon theme. Linking tovi_icons
// provides these.

#include <cstdint>
#include <span>

namespace tovi::config {

struct AppIcon {
    int size = 0;                       // width and height in pixels
    std::span<const std::uint8_t> png;  // static storage
};

// Smallest first; each size once.
std::span<const AppIcon> app_icons();

}  // namespace tovi::config
