/*
 * Checks, writes and reads the remembered window state as a JSON object, fits it to the monitors
 * present, and steps page zoom through fixed levels. Parsing accepts only in-range integers for
 * size and position, booleans for the two flags and a numeric zoom within bounds; other keys are
 * ignored. Serialising writes the same fields back and leaves out the position unless both
 * coordinates are set. Reading treats a missing file as nothing remembered.
 */
#include "window_memory/window_state.h"

#include "os/durable.h"
#include "os/read_file.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

namespace tovi::window_memory {
namespace {

using nlohmann::json;

// Far beyond any arrangement of real monitors, small enough that sums of
// these never overflow an int.
constexpr int coordinate_limit = 1 << 20;

// How much of a window's top must be on a monitor for the user to grab it
// and drag it back: a piece of title bar.
constexpr int grab_width = 64;
constexpr int grab_height = 32;

// These levels are ascending, and their ends equal zoom_min and zoom_max.
constexpr std::array<double, 15> zoom_levels{0.3, 0.5,  0.67, 0.8, 0.9, 1.0, 1.1, 1.25,
                                             1.5, 1.75, 2.0,  2.5, 3.0, 4.0, 5.0};

// Only JSON integers inside [low, high] are accepted. Floats and integers stored as text fail.
std::optional<int> int_field(const json& object, const char* name, int low, int high) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    auto value = it->get<long long>();
    if (value < low || value > high) return std::nullopt;
    return static_cast<int>(value);
}

// Disjoint rectangles give an all-zero Rect, whose area is 0. For example, {0,0,100,50} and
// {80,10,100,100} give {80,10,20,40}.
Rect intersect(const Rect& a, const Rect& b) {
    int left = std::max(a.x, b.x);
    int top = std::max(a.y, b.y);
    int right = std::min(a.x + a.width, b.x + b.width);
    int bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

// The product is taken in long long because widths up to coordinate_limit squared overflow int.
long long area(const Rect& r) {
    return static_cast<long long>(r.width) * r.height;
}

// The window's top strip, grab_height tall, must lie wholly on the monitor. It must also be at
// least grab_width wide there, or the full width of a narrower window. A 1000-wide window at
// x=1900 on a monitor spanning 0..1920 overlaps by only 20 and fails.
bool reachable_on(const Rect& window, const Rect& monitor) {
    Rect band = intersect({window.x, window.y, window.width, grab_height}, monitor);
    return band.height == grab_height && band.width >= std::min(grab_width, window.width);
}

}  // namespace

Expected<WindowState, std::string> parse_window_state(std::string_view text) {
    if (text.size() > window_state_max_bytes) return unexpected(std::string("file too big"));
    // With exceptions turned off, bad JSON gives a discarded value instead of throwing.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return unexpected(std::string("not a JSON object"));
    WindowState state;
    auto width = int_field(doc, "width", 1, coordinate_limit);
    auto height = int_field(doc, "height", 1, coordinate_limit);
    if (!width || !height) return unexpected(std::string("no valid width and height"));
    state.width = *width;
    state.height = *height;
    // A position must have both coordinates or neither; only one of them is an error.
    if (doc.contains("x") || doc.contains("y")) {
        state.x = int_field(doc, "x", -coordinate_limit, coordinate_limit);
        state.y = int_field(doc, "y", -coordinate_limit, coordinate_limit);
        if (!state.x || !state.y) return unexpected(std::string("invalid position"));
    }
    for (auto [name, field] :
         {std::pair{"maximized", &state.maximized}, std::pair{"fullscreen", &state.fullscreen}}) {
        auto it = doc.find(name);
        if (it == doc.end()) continue;
        if (!it->is_boolean()) return unexpected(std::string(name) + " is not true or false");
        *field = it->get<bool>();
    }
    if (auto it = doc.find("zoom"); it != doc.end()) {
        if (!it->is_number()) return unexpected(std::string("zoom is not a number"));
        double zoom = it->get<double>();
        // Written negated so that NaN, which fails both comparisons, is rejected too.
        if (!(zoom >= zoom_min && zoom <= zoom_max))
            return unexpected(std::string("zoom out of range"));
        state.zoom = zoom;
    }
    return state;
}

std::string serialise_window_state(const WindowState& state) {
    json doc = {{"width", state.width},
                {"height", state.height},
                {"maximized", state.maximized},
                {"fullscreen", state.fullscreen},
                {"zoom", state.zoom}};
    if (state.x && state.y) {
        doc["x"] = *state.x;
        doc["y"] = *state.y;
    }
    return doc.dump() + "\n";
}

Expected<std::optional<WindowState>, std::string> read_window_state(
    const std::filesystem::path& file) {
    auto text = os::read_regular_file(file, window_state_max_bytes);
    if (!text) {
        if (text.error().failure == os::ReadFileFailure::missing)
            return std::optional<WindowState>{};
        return unexpected(text.error().reason);
    }
    auto state = parse_window_state(*text);
    if (!state) return unexpected(std::move(state.error()));
    return std::optional<WindowState>(*state);
}

Expected<void, std::string> write_window_state(const std::filesystem::path& file,
                                               const WindowState& state) {
    // Private to the user, and whole or not at all after a crash.
    if (auto written = os::replace_file_durably(file, serialise_window_state(state), 0600);
        !written)
        return unexpected("cannot save the window state: " + written.error());
    return {};
}

// The first monitor is the fallback. Among the monitors where the title bar is reachable, the one
// sharing the most area wins. On a tie the earlier monitor stays, because only a strictly larger
// share replaces it.
WindowState clamp_to_monitors(WindowState state, const std::vector<Rect>& monitors) {
    if (monitors.empty()) return state;
    const Rect* target = &monitors.front();
    bool reachable = false;
    if (state.x && state.y) {
        Rect window{*state.x, *state.y, state.width, state.height};
        long long best = -1;
        for (const Rect& monitor : monitors) {
            if (!reachable_on(window, monitor)) continue;
            long long shared = area(intersect(window, monitor));
            if (shared > best) {
                best = shared;
                target = &monitor;
                reachable = true;
            }
        }
    }
    state.width = std::clamp(state.width, 1, std::max(1, target->width));
    state.height = std::clamp(state.height, 1, std::max(1, target->height));
    // Centring on {0,0,1920,1080} a 1280x820 window gives x=320, y=130. A window that had no
    // position keeps none.
    if (state.x && state.y && !reachable) {
        state.x = target->x + (target->width - state.width) / 2;
        state.y = target->y + (target->height - state.height) / 2;
    }
    return state;
}

// The 1e-6 margin treats a zoom within rounding of a level as that level. So 1.0 steps to 1.1 and
// 0.95 steps to 1.0, and at 5.0 or above the result stays 5.0.
double zoom_step_in(double zoom) {
    for (double level : zoom_levels)
        if (level > zoom + 1e-6) return level;
    return zoom_levels.back();
}

// This mirrors stepping in: 1.0 gives 0.9, and 0.3 or below gives 0.3.
double zoom_step_out(double zoom) {
    for (auto it = zoom_levels.rbegin(); it != zoom_levels.rend(); ++it)
        if (*it < zoom - 1e-6) return *it;
    return zoom_levels.front();
}

}  // namespace tovi::window_memory
