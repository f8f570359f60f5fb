// The app's icon on its windows, at every size there is: the window manager
// and docks scale the nearest one instead of blowing up 32 pixels.
//
// Only the 32-pixel icon, kept as raw pixels, is there at the start: the
// other sizes are PNGs to decode, and the largest make a property of about
// a megabyte for the X server. Nobody sees them before the window is on
// screen, so they are added a second after it has first drawn. Not at the
// first idle moment after the drawing: the page is still loading then, and
// the 30 ms of decoding held the main thread while the web process waited
// for it to answer.
//
// GDK writes _NET_WM_ICON with the icons up to 128 pixels only; docks and
// task switchers on large or scaled screens then blow up the 128 one. So the
// property is written again with every size of the default icon list, as
// far as the server's request size allows.

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "shell/callback_guard.h"
#include "shell/gtk/core.h"

namespace tovi::shell::detail {
namespace {

#ifdef GDK_WINDOWING_X11
// _NET_WM_ICON: width, height, then ARGB pixels row by row, each in a long
// (Xlib's form of 32-bit property data).
void append_icon(std::vector<long>& data, GdkPixbuf* pixbuf) {
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf),
              stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    data.push_back(width);
    data.push_back(height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            unsigned long a = alpha ? p[3] : 0xff;
            data.push_back(static_cast<long>(a << 24 | static_cast<unsigned long>(p[0]) << 16 |
                                             static_cast<unsigned long>(p[1]) << 8 | p[2]));
        }
    }
}

void write_every_icon(GtkWidget* widget) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    long room = XExtendedMaxRequestSize(display);
    if (room == 0) room = XMaxRequestSize(display);
    room -= 64;  // the request's own header
    std::vector<long> data;
    GList* icons = gtk_window_get_default_icon_list();
    for (GList* l = icons; l; l = l->next) {
        auto* pixbuf = GDK_PIXBUF(l->data);
        const long size = 2L + gdk_pixbuf_get_width(pixbuf) * gdk_pixbuf_get_height(pixbuf);
        if (static_cast<long>(data.size()) + size > room) continue;
        append_icon(data, pixbuf);
    }
    g_list_free(icons);
    if (data.empty()) return;
    GdkDisplay* gdk_display = gdk_window_get_display(gdk);
    gdk_x11_display_error_trap_push(gdk_display);
    XChangeProperty(display, GDK_WINDOW_XID(gdk),
                    gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_WM_ICON"), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(data.data()),
                    static_cast<int>(data.size()));
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

void on_realize(GtkWidget* widget, gpointer) {
    write_every_icon(widget);
}
#endif

GdkPixbuf* first_icon(const AppInfo& info) {
    const auto& rgba = info.icon_rgba;
    if (info.icon_width <= 0 || info.icon_height <= 0 ||
        rgba.size() < static_cast<std::size_t>(info.icon_width) * info.icon_height * 4)
        return nullptr;
    return gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, info.icon_width,
                                    info.icon_height, info.icon_width * 4, nullptr, nullptr);
}

GdkPixbuf* pixbuf_from_png(std::span<const std::uint8_t> png) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    return pixbuf;
}

void add_every_icon(AppCore& app) {
    if (app.every_icon) return;
    app.every_icon = true;
    GList* icons = nullptr;
    if (GdkPixbuf* first = first_icon(app.info)) icons = g_list_append(icons, first);
    for (const auto& png : app.info.icon_pngs) {
        GdkPixbuf* pixbuf = pixbuf_from_png(png);
        if (!pixbuf) continue;
        bool seen = false;
        for (GList* l = icons; l; l = l->next)
            seen =
                seen || gdk_pixbuf_get_width(GDK_PIXBUF(l->data)) == gdk_pixbuf_get_width(pixbuf);
        if (seen)
            g_object_unref(pixbuf);
        else
            icons = g_list_append(icons, pixbuf);
    }
    // GTK hands a new default list to every window that has no icon of its
    // own, and writes GDK's shorter property for those on screen.
    if (icons) gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
#ifdef GDK_WINDOWING_X11
    for (const auto& window : app.windows)
        if (window->window && gtk_widget_get_realized(window->window))
            write_every_icon(window->window);
#endif
}

struct IconWatch {
    std::weak_ptr<AppCore> app;
};

gboolean on_after_draw(gpointer data) {
    if (auto app = static_cast<IconWatch*>(data)->app.lock()) add_every_icon(*app);
    return G_SOURCE_REMOVE;
}

constexpr guint every_icon_delay_ms = 1000;

gboolean on_draw(GtkWidget* widget, cairo_t*, gpointer data) {
    auto* watch = static_cast<IconWatch*>(data);
    g_timeout_add_full(G_PRIORITY_LOW, every_icon_delay_ms, guarded<on_after_draw>,
                       new IconWatch{watch->app},
                       [](gpointer p) { delete static_cast<IconWatch*>(p); });
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(guarded<on_draw>),
                                         data);
    return FALSE;
}

}  // namespace

void set_first_icon(AppCore& app) {
    GdkPixbuf* first = first_icon(app.info);
    if (!first) {
        // Nothing cheap to show: every size now rather than none.
        add_every_icon(app);
        return;
    }
    GList* icons = g_list_append(nullptr, first);
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

void carry_every_icon(AppCore& app, GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
    // After GDK's own handler, which writes the shorter list.
    g_signal_connect_after(window, "realize", G_CALLBACK(guarded<on_realize>), nullptr);
#endif
    if (app.every_icon) return;
    g_signal_connect_data(
        window, "draw", G_CALLBACK(guarded<on_draw>), new IconWatch{app.weak_from_this()},
        [](gpointer p, GClosure*) { delete static_cast<IconWatch*>(p); }, GConnectFlags{});
}

}  // namespace tovi::shell::detail
