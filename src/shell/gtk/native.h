#pragma once
// The GTK objects behind the shell's handles, for the backend parts of the
// menu bar and the page bridge (see the extension notes in shell/app.h).
// Every pointer is owned by the shell and valid while the window is open;
// nullptr for a closed window.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app.h"
#include "shell/window.h"

namespace tovi::shell::gtk {

GtkWindow* native_window(const Window& window);
// Vertical box filling the window; the web view is packed into it, expanding.
// A menu bar goes in front of it (gtk_box_pack_start + reorder to 0).
GtkBox* content_box(const Window& window);
WebKitWebView* web_view(const Window& window);
WebKitUserContentManager* user_content_manager(const Window& window);

// The web context shared by every web view of the app (website data in the
// identifier's XDG folders, downloads into the user's Downloads folder).
WebKitWebContext* web_context(const App& app);

}  // namespace tovi::shell::gtk
