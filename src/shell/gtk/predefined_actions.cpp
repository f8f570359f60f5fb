// What the predefined menu items do on GTK: editing commands go to the web
// view, window items act on the window their menu belongs to.

#include <webkit2/webkit2.h>

#include "shell/gtk/menu_parts.h"
#include "shell/gtk/native.h"

namespace tovi::shell::gtk {
namespace {

// Reads the state flags off the window's GdkWindow. A window not yet realized has none, so this
// answers false and the fullscreen item below then turns fullscreen on.
bool has_state(GtkWindow* window, GdkWindowState state) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk && (gdk_window_get_state(gdk) & state);
}

}  // namespace

// Carries out one predefined menu item. Each branch that needs the native window or the web view
// does nothing when it is missing, so the items of a closed window have no effect.
void run_predefined(const App& app, const Window& window, const PredefinedItem& item) {
    GtkWindow* native = native_window(window);
    WebKitWebView* view = web_view(window);
    // Editing commands act on whatever the page has focused; without a web view they are dropped.
    auto edit = [view](const char* command) {
        if (view) webkit_web_view_execute_editing_command(view, command);
    };
    switch (item.kind) {
        case PredefinedKind::about:
            show_about(app, native, item.about);
            break;
        case PredefinedKind::hide:
            // No desktop-wide "hide" exists here; minimising every window of
            // the application comes closest.
            for (const Window& w : app.windows())
                if (GtkWindow* g = native_window(w)) gtk_window_iconify(g);
            break;
        case PredefinedKind::hide_others:
        case PredefinedKind::show_all:
            // Shown disabled (predefined_available): nothing to do here.
            break;
        case PredefinedKind::quit:
            app.quit();
            break;
        case PredefinedKind::undo:
            edit(WEBKIT_EDITING_COMMAND_UNDO);
            break;
        case PredefinedKind::redo:
            edit(WEBKIT_EDITING_COMMAND_REDO);
            break;
        case PredefinedKind::cut:
            edit(WEBKIT_EDITING_COMMAND_CUT);
            break;
        case PredefinedKind::copy:
            edit(WEBKIT_EDITING_COMMAND_COPY);
            break;
        case PredefinedKind::paste:
            edit(WEBKIT_EDITING_COMMAND_PASTE);
            break;
        case PredefinedKind::select_all:
            edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
            break;
        // Toggles by the GDK window's own state rather than a flag kept here, so a window made
        // fullscreen by other means is taken out of fullscreen too.
        case PredefinedKind::fullscreen:
            if (!native) break;
            if (has_state(native, GDK_WINDOW_STATE_FULLSCREEN))
                gtk_window_unfullscreen(native);
            else
                gtk_window_fullscreen(native);
            break;
        case PredefinedKind::minimize:
            if (native) gtk_window_iconify(native);
            break;
        // A toggle like fullscreen, read from GTK's maximized state.
        case PredefinedKind::maximize:
            if (!native) break;
            if (gtk_window_is_maximized(native))
                gtk_window_unmaximize(native);
            else
                gtk_window_maximize(native);
            break;
        // Asks to close as the title bar's close button does, so the window's close handling still
        // runs.
        case PredefinedKind::close_window:
            if (native) gtk_window_close(native);
            break;
        // Separators carry no action.
        case PredefinedKind::separator:
            break;
    }
}

}  // namespace tovi::shell::gtk
