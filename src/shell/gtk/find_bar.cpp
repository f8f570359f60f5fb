// Find in page: a search bar between the menu bar and the web view, driving
// WebKit's find controller. Typing searches as it goes (any letter case,
// wrapping at the end), Enter and the arrows step through the matches, and
// Escape closes the bar, takes the highlights away and gives the keys back
// to the page.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/callback_guard.h"
#include "shell/gtk/core.h"

namespace tovi::shell::detail {
namespace {

constexpr guint32 find_options =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

WebKitFindController* controller(const WindowCore& core) {
    return core.web_view ? webkit_web_view_get_find_controller(core.web_view) : nullptr;
}

void on_search_changed(GtkSearchEntry* entry, gpointer data) {
    auto& core = *static_cast<WindowCore*>(data);
    WebKitFindController* find = controller(core);
    if (!find) return;
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
    if (!text || !*text) {
        webkit_find_controller_search_finish(find);
        gtk_label_set_text(GTK_LABEL(core.find_status), "");
        return;
    }
    webkit_find_controller_search(find, text, find_options, G_MAXUINT);
    webkit_find_controller_count_matches(find, text, find_options, G_MAXUINT);
}

void find_next(WindowCore& core) {
    WebKitFindController* find = controller(core);
    if (find && webkit_find_controller_get_search_text(find))
        webkit_find_controller_search_next(find);
}

void find_previous(WindowCore& core) {
    WebKitFindController* find = controller(core);
    if (find && webkit_find_controller_get_search_text(find))
        webkit_find_controller_search_previous(find);
}

void on_next(GtkWidget*, gpointer data) {
    find_next(*static_cast<WindowCore*>(data));
}

void on_previous(GtkWidget*, gpointer data) {
    find_previous(*static_cast<WindowCore*>(data));
}

// Shift+Enter goes back, as in browsers.
gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
    if (!enter || !(event->state & GDK_SHIFT_MASK)) return FALSE;
    find_previous(*static_cast<WindowCore*>(data));
    return TRUE;
}

void on_counted(WebKitFindController*, guint count, gpointer data) {
    auto& core = *static_cast<WindowCore*>(data);
    std::string text = count == 1 ? "1 match" : std::to_string(count) + " matches";
    gtk_label_set_text(GTK_LABEL(core.find_status), text.c_str());
}

void on_not_found(WebKitFindController*, gpointer data) {
    auto& core = *static_cast<WindowCore*>(data);
    gtk_label_set_text(GTK_LABEL(core.find_status), "No matches");
}

void on_mode_changed(GObject* bar, GParamSpec*, gpointer data) {
    auto& core = *static_cast<WindowCore*>(data);
    if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar))) return;
    if (WebKitFindController* find = controller(core)) webkit_find_controller_search_finish(find);
    gtk_label_set_text(GTK_LABEL(core.find_status), "");
    if (core.web_view) gtk_widget_grab_focus(GTK_WIDGET(core.web_view));
}

GtkWidget* arrow_button(const char* icon, const char* tooltip) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button, tooltip);
    return button;
}

// Built when first asked for, not with the window: a search entry and its
// icons load the icon theme, render symbolic icons and start an input
// method, about 13 ms of the main thread at start, while the page being
// loaded waited for it.
void add_find_bar(WindowCore& core) {
    GtkWidget* bar = gtk_search_bar_new();
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* entry = gtk_search_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 32);
    GtkWidget* previous = arrow_button("go-up-symbolic", "Previous match (Shift+Enter)");
    GtkWidget* next = arrow_button("go-down-symbolic", "Next match (Enter)");
    GtkWidget* status = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(row), entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), previous, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), next, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), status, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(bar), row);
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar), GTK_ENTRY(entry));
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar), TRUE);
    gtk_box_pack_start(GTK_BOX(core.box), bar, FALSE, FALSE, 0);

    core.find_bar = bar;
    core.find_entry = entry;
    core.find_status = status;
    g_signal_connect(entry, "search-changed", G_CALLBACK(guarded<on_search_changed>), &core);
    g_signal_connect(entry, "activate", G_CALLBACK(guarded<on_next>), &core);
    g_signal_connect(entry, "next-match", G_CALLBACK(guarded<on_next>), &core);
    g_signal_connect(entry, "previous-match", G_CALLBACK(guarded<on_previous>), &core);
    g_signal_connect(entry, "key-press-event", G_CALLBACK(guarded<on_entry_key>), &core);
    g_signal_connect(next, "clicked", G_CALLBACK(guarded<on_next>), &core);
    g_signal_connect(previous, "clicked", G_CALLBACK(guarded<on_previous>), &core);
    g_signal_connect(bar, "notify::search-mode-enabled", G_CALLBACK(guarded<on_mode_changed>),
                     &core);
    WebKitFindController* find = controller(core);
    g_signal_connect(find, "counted-matches", G_CALLBACK(guarded<on_counted>), &core);
    g_signal_connect(find, "failed-to-find-text", G_CALLBACK(guarded<on_not_found>), &core);
    gtk_widget_show_all(bar);
}

}  // namespace

void show_find_bar(WindowCore& core) {
    if (!core.find_bar) {
        // Not on a window that is being destroyed.
        if (!core.box || !core.web_view) return;
        add_find_bar(core);
    }
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(core.find_bar), TRUE);
    gtk_widget_grab_focus(core.find_entry);
    // What was searched last is there to search again or to type over.
    gtk_editable_select_region(GTK_EDITABLE(core.find_entry), 0, -1);
}

}  // namespace tovi::shell::detail
