// The About panel of the predefined "about" item: the application's name,
// version and icon unless the item's metadata says otherwise.

#include <string>
#include <vector>

#include "shell/gtk/menu_parts.h"

namespace tovi::shell::gtk {

void show_about(const App& app, GtkWindow* parent, const AboutMetadata& about) {
    const AppInfo& info = app.info();
    GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
    gtk_about_dialog_set_program_name(dialog, about.name.value_or(info.name).c_str());
    std::string version = about.version.value_or(info.version);
    // Version "1.2.0" with short version "7" shows as "1.2.0 (7)"; an empty short version adds
    // nothing, and an empty result sets no version.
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
        // GTK expects a NULL-terminated array.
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
                         menu_keys::predefined_label(PredefinedKind::about, info.name).c_str());
    if (parent) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
        // The dialog goes when its parent window is destroyed.
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    }
    // Any answer, closing included, destroys the dialog; nothing else holds it.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show_all(GTK_WIDGET(dialog));
}

}  // namespace tovi::shell::gtk
