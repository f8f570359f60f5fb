// Every icon size on an X11 window. GDK writes _NET_WM_ICON with the icons
// up to 128 pixels only; docks and task switchers on large or scaled
// screens then blow up the 128 one. Once the window exists, the property is
// written again with every size of the default icon list, as far as the
// server's request size allows.

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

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

void on_realize(GtkWidget* widget, gpointer) {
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
#endif

}  // namespace

void carry_every_icon(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
    // After GDK's own handler, which writes the shorter list.
    g_signal_connect_after(window, "realize", G_CALLBACK(guarded<on_realize>), nullptr);
#else
    (void)window;
#endif
}

}  // namespace tovi::shell::detail
