// The menu bar on GTK 3: the installed model is kept as shell state, and
// every window gets its own GtkMenuBar (above the web view) and
// GtkAccelGroup built from it.
//
// GtkWindow offers a key to its accelerators before the focused widget sees
// it, so an accelerator bound to Ctrl+C would take the key away from the
// page (its text fields, and its own key handlers). The editing items
// therefore only show their shortcut, and the page gets the key first.
// WebKit itself copies, cuts, pastes and selects all, but it has no key for
// undo and redo; a key the page leaves unhandled comes back to the web view
// a second time, and there the shown shortcuts run their items' commands.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>
#include <vector>

#include "shell/accelerator.h"
#include "shell/gtk/core.h"
#include "shell/gtk/native.h"
#include "shell/menu.h"

namespace tovi::shell {

using detail::AppCore;
using detail::WindowCore;

namespace {

constexpr const char* menu_bar_key = "tovi-menu-bar";
constexpr const char* accel_group_key = "tovi-accel-group";
constexpr const char* key_fallback_key = "tovi-menu-key-fallback";

struct Shortcut {
    guint key = 0;
    GdkModifierType modifiers{};
    bool bound = false;  // false: shown in the label only
};

struct PreparedItem {
    MenuEntry entry;
    std::optional<Shortcut> shortcut;
};

struct PreparedSubmenu {
    std::string title;
    bool enabled = true;
    std::vector<PreparedItem> items;
};

struct MenuData {
    std::vector<PreparedSubmenu> bar;
    bool installed = false;
    bool hooked = false;
    std::vector<MenuEventHandler> handlers;
};

// The registry holds this for the life of the process.
struct InstalledMenu {
    std::shared_ptr<MenuData> data = std::make_shared<MenuData>();
};

MenuData& menu_data(const App& app) {
    if (auto* installed = app.try_state<InstalledMenu>()) return *installed->data;
    app.manage(InstalledMenu{});
    return *app.state<InstalledMenu>().data;
}

Shortcut shown(guint key, GdkModifierType modifiers) {
    return Shortcut{key, modifiers, false};
}

Shortcut bound(guint key, GdkModifierType modifiers) {
    return Shortcut{key, modifiers, true};
}

std::optional<Shortcut> default_shortcut(PredefinedKind kind) {
    switch (kind) {
        case PredefinedKind::quit:
            return bound(GDK_KEY_q, GDK_CONTROL_MASK);
        case PredefinedKind::close_window:
            return bound(GDK_KEY_w, GDK_CONTROL_MASK);
        case PredefinedKind::fullscreen:
            return bound(GDK_KEY_F11, GdkModifierType{});
        case PredefinedKind::undo:
            return shown(GDK_KEY_z, GDK_CONTROL_MASK);
        case PredefinedKind::redo:
            return shown(GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
        case PredefinedKind::cut:
            return shown(GDK_KEY_x, GDK_CONTROL_MASK);
        case PredefinedKind::copy:
            return shown(GDK_KEY_c, GDK_CONTROL_MASK);
        case PredefinedKind::paste:
            return shown(GDK_KEY_v, GDK_CONTROL_MASK);
        case PredefinedKind::select_all:
            return shown(GDK_KEY_a, GDK_CONTROL_MASK);
        default:
            return std::nullopt;
    }
}

std::string default_label(PredefinedKind kind, const std::string& name) {
    switch (kind) {
        case PredefinedKind::about:
            return "About " + name;
        case PredefinedKind::hide:
            return "Hide " + name;
        case PredefinedKind::hide_others:
            return "Hide Others";
        case PredefinedKind::show_all:
            return "Show All";
        case PredefinedKind::quit:
            return "Quit " + name;
        case PredefinedKind::undo:
            return "Undo";
        case PredefinedKind::redo:
            return "Redo";
        case PredefinedKind::cut:
            return "Cut";
        case PredefinedKind::copy:
            return "Copy";
        case PredefinedKind::paste:
            return "Paste";
        case PredefinedKind::select_all:
            return "Select All";
        case PredefinedKind::fullscreen:
            return "Toggle Full Screen";
        case PredefinedKind::minimize:
            return "Minimize";
        case PredefinedKind::maximize:
            return "Maximize";
        case PredefinedKind::close_window:
            return "Close Window";
        case PredefinedKind::separator:
            break;
    }
    return {};
}

Expected<std::vector<PreparedSubmenu>, ShellError> prepare(MenuBar menu) {
    std::vector<PreparedSubmenu> bar;
    for (Submenu& submenu : menu.submenus) {
        PreparedSubmenu prepared{std::move(submenu.title), submenu.enabled, {}};
        for (MenuEntry& entry : submenu.items) {
            std::optional<Shortcut> shortcut;
            if (auto* own = std::get_if<MenuItem>(&entry)) {
                if (own->accelerator) {
                    auto accelerator = parse_accelerator(*own->accelerator);
                    if (!accelerator) return unexpected(accelerator.error());
                    guint key = 0;
                    GdkModifierType modifiers{};
                    gtk_accelerator_parse(gtk_accelerator_name(*accelerator).c_str(), &key,
                                          &modifiers);
                    if (key == 0) {
                        return unexpected(ShellError{"accelerator \"" + *own->accelerator +
                                                     "\" has no key on this desktop"});
                    }
                    shortcut = bound(key, modifiers);
                }
            } else {
                shortcut = default_shortcut(std::get<PredefinedItem>(entry).kind);
            }
            prepared.items.push_back(PreparedItem{std::move(entry), shortcut});
        }
        bar.push_back(std::move(prepared));
    }
    return bar;
}

// --- what the items do ---

struct ItemAction {
    std::weak_ptr<AppCore> app;
    std::weak_ptr<WindowCore> window;
    MenuEntry entry;
};

void delete_action(gpointer data, GClosure*) {
    delete static_cast<ItemAction*>(data);
}

void show_about(const App& app, GtkWindow* parent, const AboutMetadata& about) {
    const AppInfo& info = app.info();
    GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
    gtk_about_dialog_set_program_name(dialog, about.name.value_or(info.name).c_str());
    std::string version = about.version.value_or(info.version);
    if (about.short_version && !about.short_version->empty())
        version += " (" + *about.short_version + ")";
    if (!version.empty()) gtk_about_dialog_set_version(dialog, version.c_str());
    if (about.comments) gtk_about_dialog_set_comments(dialog, about.comments->c_str());
    if (about.copyright) gtk_about_dialog_set_copyright(dialog, about.copyright->c_str());
    if (about.license) gtk_about_dialog_set_license(dialog, about.license->c_str());
    if (about.website) gtk_about_dialog_set_website(dialog, about.website->c_str());
    if (about.website_label)
        gtk_about_dialog_set_website_label(dialog, about.website_label->c_str());
    if (about.authors) {
        std::vector<const char*> authors;
        for (const auto& author : *about.authors) authors.push_back(author.c_str());
        authors.push_back(nullptr);
        gtk_about_dialog_set_authors(dialog, authors.data());
    }
    if (about.credits) {
        const char* credits[] = {about.credits->c_str(), nullptr};
        gtk_about_dialog_add_credit_section(dialog, "Credits", credits);
    }
    if (about.icon_name) {
        gtk_about_dialog_set_logo_icon_name(dialog, about.icon_name->c_str());
    } else if (GList* icons = gtk_window_get_default_icon_list()) {
        gtk_about_dialog_set_logo(dialog, GDK_PIXBUF(icons->data));
        g_list_free(icons);
    }
    gtk_window_set_title(GTK_WINDOW(dialog),
                         default_label(PredefinedKind::about, info.name).c_str());
    if (parent) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show_all(GTK_WIDGET(dialog));
}

bool has_state(GtkWindow* window, GdkWindowState state) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk && (gdk_window_get_state(gdk) & state);
}

void run_predefined(const App& app, const Window& window, const PredefinedItem& item) {
    GtkWindow* native = gtk::native_window(window);
    WebKitWebView* view = gtk::web_view(window);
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
                if (GtkWindow* g = gtk::native_window(w)) gtk_window_iconify(g);
            break;
        case PredefinedKind::hide_others:
            // Other applications are not ours to hide; the application's own
            // other windows are.
            for (const Window& w : app.windows())
                if (GtkWindow* g = gtk::native_window(w); g && g != native) gtk_window_iconify(g);
            break;
        case PredefinedKind::show_all:
            for (const Window& w : app.windows()) {
                if (GtkWindow* g = gtk::native_window(w)) {
                    gtk_window_deiconify(g);
                    gtk_window_present(g);
                }
            }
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
        case PredefinedKind::maximize:
            if (!native) break;
            if (gtk_window_is_maximized(native))
                gtk_window_unmaximize(native);
            else
                gtk_window_maximize(native);
            break;
        case PredefinedKind::close_window:
            if (native) gtk_window_close(native);
            break;
        case PredefinedKind::separator:
            break;
    }
}

void on_activate(GtkMenuItem*, gpointer data) {
    const auto& action = *static_cast<ItemAction*>(data);
    auto core = action.app.lock();
    auto window_core = action.window.lock();
    if (!core || !window_core) return;
    App app(core);
    if (const auto* own = std::get_if<MenuItem>(&action.entry)) {
        // A handler may add handlers; deliver to those present now.
        auto handlers = menu_data(app).handlers;
        for (const auto& handler : handlers)
            if (handler) handler(app, MenuEvent{own->id});
        return;
    }
    run_predefined(app, Window(window_core), std::get<PredefinedItem>(action.entry));
}

// --- shortcuts the page leaves unhandled ---

struct KeyFallback {
    std::weak_ptr<AppCore> app;
    std::weak_ptr<WindowCore> window;
    std::vector<std::pair<Shortcut, PredefinedItem>> shortcuts;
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

// --- widgets ---

GtkWidget* build_item(const App& app, const Window& window, GtkAccelGroup* group,
                      const PreparedItem& prepared) {
    GtkWidget* widget;
    bool enabled = true;
    if (const auto* own = std::get_if<MenuItem>(&prepared.entry)) {
        widget = gtk_menu_item_new_with_label(own->label.c_str());
        enabled = own->enabled;
    } else {
        const auto& item = std::get<PredefinedItem>(prepared.entry);
        if (item.kind == PredefinedKind::separator) return gtk_separator_menu_item_new();
        widget = gtk_menu_item_new_with_label(
            item.label.value_or(default_label(item.kind, app.info().name)).c_str());
    }
    gtk_widget_set_sensitive(widget, enabled);
    if (const auto& shortcut = prepared.shortcut) {
        if (shortcut->bound) {
            gtk_widget_add_accelerator(widget, "activate", group, shortcut->key,
                                       shortcut->modifiers, GTK_ACCEL_VISIBLE);
        } else if (auto* label = GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget)))) {
            gtk_accel_label_set_accel(label, shortcut->key, shortcut->modifiers);
        }
    }
    auto* action = new ItemAction{app.core(), window.core(), prepared.entry};
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), action, delete_action,
                          GConnectFlags{});
    return widget;
}

void remove_menu(GtkWindow* native, WebKitWebView* view) {
    if (gulong handler = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(native), key_fallback_key))) {
        if (view) g_signal_handler_disconnect(view, handler);
        g_object_set_data(G_OBJECT(native), key_fallback_key, nullptr);
    }
    if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(native), menu_bar_key))) {
        gtk_widget_destroy(old);
        g_object_set_data(G_OBJECT(native), menu_bar_key, nullptr);
    }
    if (auto* old =
            static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(native), accel_group_key))) {
        gtk_window_remove_accel_group(native, old);
        g_object_set_data(G_OBJECT(native), accel_group_key, nullptr);
    }
}

void attach(const App& app, const Window& window) {
    const MenuData& data = menu_data(app);
    GtkWindow* native = gtk::native_window(window);
    GtkBox* box = gtk::content_box(window);
    WebKitWebView* view = gtk::web_view(window);
    if (!native || !box || !view || !data.installed) return;
    remove_menu(native, view);

    GtkAccelGroup* group = gtk_accel_group_new();
    gtk_window_add_accel_group(native, group);
    g_object_set_data(G_OBJECT(native), accel_group_key, group);
    g_object_unref(group);  // the window holds it

    auto* fallback = new KeyFallback{app.core(), window.core(), {}};
    GtkWidget* bar = gtk_menu_bar_new();
    for (const PreparedSubmenu& submenu : data.bar) {
        GtkWidget* title = gtk_menu_item_new_with_label(submenu.title.c_str());
        gtk_widget_set_sensitive(title, submenu.enabled);
        GtkWidget* menu = gtk_menu_new();
        for (const PreparedItem& item : submenu.items) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(app, window, group, item));
            const auto* predefined = std::get_if<PredefinedItem>(&item.entry);
            if (predefined && item.shortcut && !item.shortcut->bound)
                fallback->shortcuts.emplace_back(*item.shortcut, *predefined);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
    }
    gtk_box_pack_start(box, bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(box, bar, 0);
    g_object_set_data(G_OBJECT(native), menu_bar_key, bar);
    gtk_widget_show_all(bar);
    gulong handler = g_signal_connect_data(view, "key-press-event", G_CALLBACK(on_unhandled_key),
                                           fallback, delete_fallback, G_CONNECT_AFTER);
    g_object_set_data(G_OBJECT(native), key_fallback_key, GSIZE_TO_POINTER(handler));
}

}  // namespace

Expected<void, ShellError> set_menu(const App& app, MenuBar menu) {
    const AppCore& core = *app.core();
    if (!core.web_context || core.cleaned_up)
        return unexpected(ShellError{"the application is not running"});
    auto prepared = prepare(std::move(menu));
    if (!prepared) return unexpected(prepared.error());

    MenuData& data = menu_data(app);
    data.bar = std::move(*prepared);
    data.installed = true;
    if (!data.hooked) {
        data.hooked = true;
        std::weak_ptr<AppCore> weak = app.core();
        app.on_window_created([weak](const Window& window) {
            if (auto core = weak.lock()) attach(App(core), window);
        });
    }
    for (const Window& window : app.windows()) attach(app, window);
    return {};
}

void on_menu_event(const App& app, MenuEventHandler handler) {
    menu_data(app).handlers.push_back(std::move(handler));
}

}  // namespace tovi::shell
