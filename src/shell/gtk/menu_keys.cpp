// The menu's keys on GTK: the key GTK knows for an accelerator of
// menu_keys/, and the shortcuts the page gets first.
//
// Shortcuts the page gets first. The editing items only show their keys
// (an accelerator would take Ctrl+C from the page's text fields); WebKit
// copies, cuts, pastes and selects all by itself, but has no key for undo
// and redo. A key the page leaves unhandled comes back to the web view a
// second time, and there the shown shortcuts run their items.

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>

#include "menu_keys/accelerator.h"
#include "shell/callback_guard.h"
#include "shell/gtk/core.h"
#include "shell/gtk/menu_parts.h"
#include "shell/gtk/native.h"

namespace tovi::shell::gtk {

std::optional<KeyShortcut> key_shortcut(const menu_keys::Accelerator& accelerator, bool bound) {
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(menu_keys::gtk_accelerator_name(accelerator).c_str(), &key, &modifiers);
    if (key == 0) return std::nullopt;
    return KeyShortcut{key, modifiers, bound};
}

namespace {

constexpr const char* fallback_key = "tovi-menu-key-fallback";

struct KeyFallback {
    std::weak_ptr<detail::AppCore> app;
    std::weak_ptr<detail::WindowCore> window;
    FallbackShortcuts shortcuts;
};

void delete_fallback(gpointer data, GClosure*) {
    delete static_cast<KeyFallback*>(data);
}

// Connected after WebKit's own handler, which forwards every key to the page
// and returns TRUE; only a key the page did not handle is offered again and
// reaches this.
gboolean on_unhandled_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    const auto& fallback = *static_cast<KeyFallback*>(data);
    auto core = fallback.app.lock();
    auto window_core = fallback.window.lock();
    if (!core || !window_core) return FALSE;
    guint key = gdk_keyval_to_lower(event->keyval);
    auto modifiers = GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
    for (const auto& [shortcut, item] : fallback.shortcuts) {
        if (shortcut.key == key && shortcut.modifiers == modifiers) {
            run_predefined(App(core), Window(window_core), item);
            return TRUE;
        }
    }
    return FALSE;
}

}  // namespace

void remove_key_fallback(const Window& window) {
    WebKitWebView* view = web_view(window);
    if (!view) return;
    if (gulong handler = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(view), fallback_key))) {
        g_signal_handler_disconnect(view, handler);
        g_object_set_data(G_OBJECT(view), fallback_key, nullptr);
    }
}

void install_key_fallback(const App& app, const Window& window, FallbackShortcuts shortcuts) {
    WebKitWebView* view = web_view(window);
    if (!view) return;
    remove_key_fallback(window);
    auto* fallback = new KeyFallback{app.core(), window.core(), std::move(shortcuts)};
    gulong handler =
        g_signal_connect_data(view, "key-press-event", G_CALLBACK(guarded<on_unhandled_key>),
                              fallback, delete_fallback, G_CONNECT_AFTER);
    g_object_set_data(G_OBJECT(view), fallback_key, GSIZE_TO_POINTER(handler));
}

}  // namespace tovi::shell::gtk
