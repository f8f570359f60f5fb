// The menu bar on GTK 3: the installed model is kept as shell state, and
// every window gets its own GtkMenuBar (above the web view) and
// GtkAccelGroup built from it.
//
// GtkWindow offers a key to its accelerators before the focused widget sees
// it, so only the shortcuts that belong to the window (quit, close, full
// screen, the program's own items) become accelerators; the editing items'
// shortcuts are shown and left to the page first (menu_keys.cpp).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>
#include <vector>

#include "menu_keys/accelerator.h"
#include "menu_keys/mnemonic.h"
#include "shell/callback_guard.h"
#include "shell/gtk/core.h"
#include "shell/gtk/menu_parts.h"
#include "shell/gtk/native.h"
#include "shell/menu.h"

namespace tovi::shell {

using detail::AppCore;
using detail::WindowCore;
using gtk::KeyShortcut;

namespace {

// Each native window keeps its menu bar widget and accel group as GObject data under these keys,
// so that a later attach can find and remove them before it builds new ones.
constexpr const char* menu_bar_key = "tovi-menu-bar";
constexpr const char* accel_group_key = "tovi-accel-group";

// One menu entry with its shortcut worked out once in prepare, so that attach builds every
// window's menu without parsing accelerators again. An empty shortcut means the item shows no key.
struct PreparedItem {
    MenuEntry entry;
    std::optional<KeyShortcut> shortcut;
};

struct PreparedSubmenu {
    std::string title;
    bool enabled = true;
    std::vector<PreparedItem> items;
};

// bar is the last model that prepared without error. installed keeps attach from building anything
// before set_menu has succeeded. hooked makes the window-created hook register only once. handlers
// receive every activation of a MenuItem.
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

// Creates the InstalledMenu on first use, so set_menu and on_menu_event may be called in either
// order.
MenuData& menu_data(const App& app) {
    if (auto* installed = app.try_state<InstalledMenu>()) return *installed->data;
    app.manage(InstalledMenu{});
    return *app.state<InstalledMenu>().data;
}

// Moves titles and entries out of the model it was given. It fails as a whole at the first
// accelerator that does not parse or has no key, and set_menu then leaves the installed menu as it
// was. An item's own accelerator is asked for as bound (true).
Expected<std::vector<PreparedSubmenu>, ShellError> prepare(MenuBar menu) {
    std::vector<PreparedSubmenu> bar;
    for (Submenu& submenu : menu.submenus) {
        PreparedSubmenu prepared{std::move(submenu.title), submenu.enabled, {}};
        for (MenuEntry& entry : submenu.items) {
            std::optional<KeyShortcut> shortcut;
            if (auto* own = std::get_if<MenuItem>(&entry)) {
                if (own->accelerator) {
                    auto accelerator = menu_keys::parse_accelerator(*own->accelerator);
                    if (!accelerator) return unexpected(accelerator.error());
                    shortcut = gtk::key_shortcut(*accelerator, true);
                    if (!shortcut) {
                        return unexpected(ShellError{"accelerator \"" + *own->accelerator +
                                                     "\" has no key on this desktop"});
                    }
                }
            } else if (auto predefined =
                           menu_keys::predefined_shortcut(std::get<PredefinedItem>(entry).kind)) {
                // A predefined item takes its bound flag from predefined_shortcut. That flag
                // decides in build_item whether the key becomes an accelerator or is only shown
                // and left to the fallback.
                shortcut = gtk::key_shortcut(predefined->accelerator, predefined->bound);
            }
            prepared.items.push_back(PreparedItem{std::move(entry), shortcut});
        }
        bar.push_back(std::move(prepared));
    }
    return bar;
}

// Keys that mean the same as `key` to the user: "+" is typed with Shift
// on "=" on most layouts, and the keypad has its own +, - and 0.
std::vector<guint> same_key(guint key) {
    // For example, a Ctrl++ item also answers Ctrl+= and keypad Ctrl+KP_Add, which build_item adds
    // as hidden accelerators.
    switch (key) {
        case GDK_KEY_plus:
            return {GDK_KEY_equal, GDK_KEY_KP_Add};
        case GDK_KEY_minus:
            return {GDK_KEY_KP_Subtract};
        case GDK_KEY_0:
            return {GDK_KEY_KP_0};
        default:
            return {};
    }
}

// Holds weak pointers, so an item activated after its app or window core is gone does nothing. It
// is owned by the signal connection and freed by delete_action.
struct ItemAction {
    std::weak_ptr<AppCore> app;
    std::weak_ptr<WindowCore> window;
    MenuEntry entry;
};

void delete_action(gpointer data, GClosure*) {
    delete static_cast<ItemAction*>(data);
}

// An own item goes to each handler with its id. A predefined item runs its built-in action on the
// window that owns this menu.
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
    gtk::run_predefined(app, Window(window_core), std::get<PredefinedItem>(action.entry));
}

// Separators return early, with no action or shortcut. A bound shortcut is added to the window's
// accel group and shown on the item; its same_key variants are added without GTK_ACCEL_VISIBLE, so
// the label shows the main key only. An unbound shortcut is only drawn on the label.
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
            item.label.value_or(menu_keys::predefined_label(item.kind, app.info().name)).c_str());
        enabled = menu_keys::predefined_available(item.kind);
    }
    gtk_widget_set_sensitive(widget, enabled);
    if (const auto& shortcut = prepared.shortcut) {
        if (shortcut->bound) {
            gtk_widget_add_accelerator(widget, "activate", group, shortcut->key,
                                       shortcut->modifiers, GTK_ACCEL_VISIBLE);
            for (guint key : same_key(shortcut->key))
                gtk_widget_add_accelerator(widget, "activate", group, key, shortcut->modifiers,
                                           GtkAccelFlags{});
        } else if (auto* label = GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget)))) {
            gtk_accel_label_set_accel(label, shortcut->key, shortcut->modifiers);
        }
    }
    auto* action = new ItemAction{app.core(), window.core(), prepared.entry};
    g_signal_connect_data(widget, "activate", G_CALLBACK(guarded<on_activate>), action,
                          delete_action, GConnectFlags{});
    return widget;
}

// Makes attach repeatable. Without it, calling set_menu again would stack a second bar and accel
// group on every window.
void remove_menu(const Window& window, GtkWindow* native) {
    gtk::remove_key_fallback(window);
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

// Builds nothing on a window without a native window, content box or web view, or before any menu
// is installed. Mnemonics are computed from all titles at once and read back by index.
void attach(const App& app, const Window& window) {
    const MenuData& data = menu_data(app);
    GtkWindow* native = gtk::native_window(window);
    GtkBox* box = gtk::content_box(window);
    if (!native || !box || !gtk::web_view(window) || !data.installed) return;
    remove_menu(window, native);

    GtkAccelGroup* group = gtk_accel_group_new();
    gtk_window_add_accel_group(native, group);
    g_object_set_data(G_OBJECT(native), accel_group_key, group);
    g_object_unref(group);  // the window holds it

    gtk::FallbackShortcuts fallback;
    GtkWidget* bar = gtk_menu_bar_new();
    std::vector<std::string> titles;
    for (const PreparedSubmenu& submenu : data.bar) titles.push_back(submenu.title);
    const std::vector<std::string> mnemonics = menu_keys::mnemonic_labels(titles);
    for (std::size_t i = 0; i < data.bar.size(); ++i) {
        const PreparedSubmenu& submenu = data.bar[i];
        GtkWidget* title = gtk_menu_item_new_with_mnemonic(mnemonics[i].c_str());
        gtk_widget_set_sensitive(title, submenu.enabled);
        GtkWidget* menu = gtk_menu_new();
        for (const PreparedItem& item : submenu.items) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(app, window, group, item));
            const auto* predefined = std::get_if<PredefinedItem>(&item.entry);
            // Unbound predefined shortcuts are gathered here and handed to install_key_fallback
            // once the bar is built.
            if (predefined && item.shortcut && !item.shortcut->bound)
                fallback.emplace_back(*item.shortcut, *predefined);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
    }
    gtk_box_pack_start(box, bar, FALSE, FALSE, 0);
    // pack_start puts the bar after the children already packed, so it is moved to index 0 to sit
    // above the web view.
    gtk_box_reorder_child(box, bar, 0);
    g_object_set_data(G_OBJECT(native), menu_bar_key, bar);
    gtk_widget_show_all(bar);
    gtk::install_key_fallback(app, window, std::move(fallback));
}

}  // namespace

// Refuses before the web context exists or after cleanup. The menu is prepared before MenuData is
// touched, so a bad accelerator changes nothing. The window hook captures only a weak pointer, so
// it does not keep AppCore alive. Windows that already exist are rebuilt at once.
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
            if (auto alive = weak.lock()) attach(App(alive), window);
        });
    }
    for (const Window& window : app.windows()) attach(app, window);
    return {};
}

// Handlers only accumulate. Because each activation copies the list first, a handler added during
// delivery first hears the next activation.
void on_menu_event(const App& app, MenuEventHandler handler) {
    menu_data(app).handlers.push_back(std::move(handler));
}

}  // namespace tovi::shell
