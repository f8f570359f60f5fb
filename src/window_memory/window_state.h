#pragma once
// What the shell remembers of a window between starts: where it was, how big,
// whether maximized or full screen, and the page zoom. The file is small
// JSON in the app's data folder; anything unreadable in it means "nothing
// remembered" rather than a failed start.
//
// The room of window memory: the GTK backend keeps a window's state with it
// (shell/gtk/window_memory.cpp) and the menu steps the zoom. It may use os/
// (durable writes) and base/.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace tovi::window_memory {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const Rect&) const = default;
};

struct WindowState {
    // The window's size and place while neither maximized nor full screen
    // (what it returns to); no position when the window manager placed it.
    int width = 0;
    int height = 0;
    std::optional<int> x;
    std::optional<int> y;
    bool maximized = false;
    bool fullscreen = false;
    double zoom = 1.0;

    bool operator==(const WindowState&) const = default;
};

// Larger files are not state this program wrote.
inline constexpr std::size_t window_state_max_bytes = 64 * 1024;
inline constexpr double zoom_min = 0.3;
inline constexpr double zoom_max = 5.0;

// Sizes that are not positive, coordinates and sizes beyond any screen, a
// zoom outside [zoom_min, zoom_max] and text that is not the JSON object
// written by serialise_window_state are errors.
Expected<WindowState, std::string> parse_window_state(std::string_view text);
std::string serialise_window_state(const WindowState& state);

// Reads `file`; nothing when it is missing. Anything else that is not the
// state this program wrote (too big, not valid, not a regular file: a FIFO
// there must not hold up the start) is an error saying why; the caller
// starts as if nothing were remembered.
Expected<std::optional<WindowState>, std::string> read_window_state(
    const std::filesystem::path& file);
// Writes `file` whole or not at all (a temporary file renamed over it), 0600.
Expected<void, std::string> write_window_state(const std::filesystem::path& file,
                                               const WindowState& state);

// Fits `state` to the monitors present (their work areas, the first one
// primary): a window larger than every monitor shrinks to the one it is
// put on; a saved place whose title bar would not be reachable on any
// monitor (the monitor it was on is gone) moves onto the primary monitor,
// centred. Without monitors the state is left as it is.
WindowState clamp_to_monitors(WindowState state, const std::vector<Rect>& monitors);

// The zoom steps of zoom in and zoom out, as browsers offer them.
double zoom_step_in(double zoom);
double zoom_step_out(double zoom);

}  // namespace tovi::window_memory
