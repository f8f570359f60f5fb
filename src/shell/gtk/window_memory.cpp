// The window remembered between starts: its last size and place outside
// maximized and full screen, those two states and the page zoom, kept up to
// date from the window's own events and written when it goes away.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <vector>

#include "page_limits/private_folder.h"
#include "shell/callback_guard.h"
#include "shell/gtk/core.h"

namespace tovi::shell::detail {
namespace {

std::vector<window_memory::Rect> monitor_work_areas(GtkWidget* window) {
    std::vector<window_memory::Rect> areas;
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    auto add = [&](GdkMonitor* monitor) {
        GdkRectangle r;
        gdk_monitor_get_workarea(monitor, &r);
        areas.push_back({r.x, r.y, r.width, r.height});
    };
    if (primary) add(primary);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (monitor && monitor != primary) add(monitor);
    }
    return areas;
}

// Maximized and full screen windows have the size the window manager gave
// them; what they return to is the size from before.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto& core = *static_cast<WindowCore*>(data);
    if (core.remembered.maximized || core.remembered.fullscreen) return FALSE;
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    if (width > 0 && height > 0) {
        core.remembered.width = width;
        core.remembered.height = height;
    }
    core.remembered.x = x;
    core.remembered.y = y;
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto& core = *static_cast<WindowCore*>(data);
    core.remembered.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    core.remembered.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

}  // namespace

void restore_window_state(WindowCore& core, int default_width, int default_height) {
    GtkWindow* window = GTK_WINDOW(core.window);
    std::optional<window_memory::WindowState> saved;
    if (!core.state_file.empty()) {
        auto read = window_memory::read_window_state(core.state_file);
        if (read)
            saved = *read;
        else
            std::fprintf(stderr, "tovi: ignored the window state %s: %s\n", core.state_file.c_str(),
                         read.error().c_str());
    }
    window_memory::WindowState state =
        saved
            ? window_memory::clamp_to_monitors(*saved, monitor_work_areas(core.window))
            : window_memory::WindowState{default_width, default_height, std::nullopt, std::nullopt};
    gtk_window_set_default_size(window, state.width, state.height);
    if (state.x && state.y) gtk_window_move(window, *state.x, *state.y);
    if (state.maximized) gtk_window_maximize(window);
    if (state.fullscreen) gtk_window_fullscreen(window);
    webkit_web_view_set_zoom_level(core.web_view, state.zoom);
    // Until the window manager says otherwise: the flags are set again by
    // its answer, and a window it never maximizes keeps the saved size.
    core.remembered = state;
    core.remembered.maximized = false;
    core.remembered.fullscreen = false;
    if (core.state_file.empty()) return;
    g_signal_connect(core.window, "configure-event", G_CALLBACK(guarded<on_configure>), &core);
    g_signal_connect(core.window, "window-state-event", G_CALLBACK(guarded<on_window_state>),
                     &core);
}

void save_window_state(WindowCore& core) {
    if (core.state_file.empty()) return;
    if (core.web_view) core.remembered.zoom = webkit_web_view_get_zoom_level(core.web_view);
    window_memory::WindowState state = core.remembered;
    if (state.zoom < window_memory::zoom_min || state.zoom > window_memory::zoom_max)
        state.zoom = 1.0;
    (void)page_limits::make_private_folder(core.state_file.parent_path());
    if (auto written = window_memory::write_window_state(core.state_file, state); !written)
        std::fprintf(stderr, "the window's size and place are not kept: %s\n",
                     written.error().c_str());
}

}  // namespace tovi::shell::detail
