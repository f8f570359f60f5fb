// The X server going away while the app runs: the session ending by taking
// the display down (many X11 desktops do, before or instead of a SIGHUP), or
// the server crashing. Xlib then calls its I/O error handler, and GDK's ends
// the process at once with status 1, losing the window state. What the
// window manager last told us about each window is still in memory and
// needs no display, so this handler writes it first and ends the process as
// Quit ends it. The website data is the network process's to keep: it
// writes as it goes, and outlives us long enough to finish.

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "shell/gtk/core.h"

namespace tovi::shell::detail {
namespace {

#ifdef GDK_WINDOWING_X11
// Xlib's handler takes no user data; one App runs in a process.
std::weak_ptr<AppCore> watched;

int on_display_lost(Display*) {
    if (auto core = watched.lock()) {
        for (const auto& window : core->windows) save_window_state(*window);
    }
    std::fputs("tovi: the display went away; the window state is saved\n", stderr);
    std::fflush(nullptr);
    // Nothing may touch the display from here on, and Xlib would end the
    // process itself if this returned.
    _exit(0);
}
#endif

}  // namespace

void keep_state_when_display_goes(AppCore& core) {
#ifdef GDK_WINDOWING_X11
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
    watched = core.weak_from_this();
    XSetIOErrorHandler(on_display_lost);
#else
    (void)core;
#endif
}

}  // namespace tovi::shell::detail
