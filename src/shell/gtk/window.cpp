// Window and WindowBuilder: a GtkWindow holding a vertical box with one
// WebKitWebView, and the new-window hook on WebKit's "create" signal (the
// other requests a page can make are guarded in page_limits.cpp).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <string>

#include "base/start_trace.h"
#include "shell/callback_guard.h"
#include "shell/gtk/core.h"
#include "shell/gtk/native.h"

namespace tovi::shell {

using detail::AppCore;
using detail::WindowCore;

namespace {

ShellError closed_error(const std::string& label) {
    return ShellError{"window " + label + " is closed"};
}

// Every request of the page for a new window lands here; the answer is
// always "no web view", after the handler has had its say.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* core = static_cast<WindowCore*>(data);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri || !core->on_new_window) return nullptr;
    auto parsed = url::parse(uri);
    if (!parsed) return nullptr;
    core->on_new_window(*parsed);
    return nullptr;
}

// The start's last phases, for the start-up trace: the page's document
// committed and its load event.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) base::mark_start_phase("page-committed");
    if (event != WEBKIT_LOAD_FINISHED) return;
    base::mark_start_phase("page-loaded");
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed),
                                         nullptr);
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<WindowCore*>(data);
    // Closing, Quit and the end of the session all pass here, with the web
    // view still alive.
    detail::save_window_state(*window);
    detail::stop_recovery(*window);
    window->window = nullptr;
    window->box = nullptr;
    window->find_bar = window->find_entry = window->find_status = nullptr;
    window->web_view = nullptr;
    auto app = window->app.lock();
    if (!app) return;
    // Its page is gone: a click on one of its notifications would reach
    // nothing.
    detail::forget_web_notices(*app, *window);
    std::erase_if(app->windows, [&](const auto& w) { return w.get() == window; });
    if (app->windows.empty() && !app->cleaned_up && app->loop) {
        // Nothing in the program keeps a windowless shell alive.
        if (app->on_event) app->on_event(app->handle(), RunEvent::exit_requested);
        g_main_loop_quit(app->loop);
    }
}

}  // namespace

// --- Window ---

const std::string& Window::label() const {
    return core_->label;
}

bool Window::is_open() const {
    return core_->web_view != nullptr;
}

Expected<void, ShellError> Window::navigate(const url::Url& url) const {
    if (!core_->web_view) return unexpected(closed_error(core_->label));
    webkit_web_view_load_uri(core_->web_view, url.href().c_str());
    return {};
}

Expected<void, ShellError> Window::eval(std::string_view script) const {
    if (!core_->web_view) return unexpected(closed_error(core_->label));
    webkit_web_view_evaluate_javascript(core_->web_view, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

Expected<void, ShellError> Window::reload() const {
    if (!core_->web_view) return unexpected(closed_error(core_->label));
    webkit_web_view_reload(core_->web_view);
    return {};
}

Expected<void, ShellError> Window::present() const {
    if (!core_->window) return unexpected(closed_error(core_->label));
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    // A request from another process carries no input event of ours to date
    // it by, and an old time is one that window managers (and the X server
    // itself) may refuse to give the focus for. The user's own second start
    // is the newest request there is: the server's time now.
    GdkWindow* gdk = gtk_widget_get_window(core_->window);
    if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
#endif
    gtk_window_present_with_time(GTK_WINDOW(core_->window), time);
    return {};
}

double Window::zoom() const {
    return core_->web_view ? webkit_web_view_get_zoom_level(core_->web_view) : 1.0;
}

Expected<void, ShellError> Window::set_zoom(double zoom) const {
    if (!core_->web_view) return unexpected(closed_error(core_->label));
    webkit_web_view_set_zoom_level(
        core_->web_view, std::clamp(zoom, window_memory::zoom_min, window_memory::zoom_max));
    return {};
}

Expected<void, ShellError> Window::find_in_page() const {
    if (!core_->web_view) return unexpected(closed_error(core_->label));
    detail::show_find_bar(*core_);
    return {};
}

std::string Window::current_url() const {
    if (!core_->web_view) return {};
    const char* uri = webkit_web_view_get_uri(core_->web_view);
    return uri ? uri : "";
}

// --- WindowBuilder ---

struct WindowBuilder::Options {
    App app;
    std::string label;
    url::Url url;
    std::string title;
    std::optional<Size> inner_size;
    std::optional<Size> min_inner_size;
    NewWindowHandler on_new_window;
    std::string state_name;
};

WindowBuilder::WindowBuilder(App app, std::string label, url::Url url)
    : options_(std::make_unique<Options>(
          Options{std::move(app), std::move(label), std::move(url), {}, {}, {}, {}, {}})) {}
WindowBuilder::~WindowBuilder() = default;
WindowBuilder::WindowBuilder(WindowBuilder&&) noexcept = default;

WindowBuilder& WindowBuilder::title(std::string title) {
    options_->title = std::move(title);
    return *this;
}

WindowBuilder& WindowBuilder::inner_size(Size size) {
    options_->inner_size = size;
    return *this;
}

WindowBuilder& WindowBuilder::min_inner_size(Size size) {
    options_->min_inner_size = size;
    return *this;
}

WindowBuilder& WindowBuilder::remember_as(std::string name) {
    options_->state_name = std::move(name);
    return *this;
}

WindowBuilder& WindowBuilder::on_new_window(NewWindowHandler handler) {
    options_->on_new_window = std::move(handler);
    return *this;
}

Expected<Window, ShellError> WindowBuilder::build() {
    Options& o = *options_;
    AppCore& app = *o.app.core();
    if (!app.web_context || app.cleaned_up)
        return unexpected(ShellError{"the application is not running"});
    if (o.app.find_window(o.label))
        return unexpected(ShellError{"a window labelled " + o.label + " already exists"});

    // The page's host is known before anything is drawn. Asking WebKit to
    // resolve it starts WebKit's network process and the lookup now, while
    // the window is built, instead of after it.
    if (const std::string host(o.url.host()); !host.empty())
        webkit_web_context_prefetch_dns(app.web_context, host.c_str());

    auto core = std::make_shared<WindowCore>();
    core->label = o.label;
    core->app = app.weak_from_this();
    core->on_new_window = std::move(o.on_new_window);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    detail::join_instance(app, GTK_WINDOW(window));
    detail::carry_every_icon(app, window);
    gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    // Script-opened windows must reach the new-window handler even outside a
    // user gesture; the handler decides (and no window ever opens).
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context,
                                "user-content-manager", content, "settings", settings, nullptr));
    detail::check_spelling_when_editing(*core, content);
    g_object_unref(content);
    g_object_unref(settings);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(box), view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    core->window = window;
    core->box = box;
    core->web_view = WEBKIT_WEB_VIEW(view);
    g_signal_connect(view, "create", G_CALLBACK(guarded<on_create>), core.get());
    detail::guard_page_requests(*core);
    detail::watch_recovery(*core);
    detail::watch_web_notifications(*core);
    g_signal_connect(window, "destroy", G_CALLBACK(guarded<on_destroy>), core.get());
    app.windows.push_back(core);

    if (!o.state_name.empty()) core->state_file = detail::data_folder(app) / o.state_name;

    base::mark_start_phase("web-view");
    Window handle(core);
    for (const auto& hook : app.window_hooks) hook(handle);
    // The page is asked for as soon as what must see it from its first
    // byte is attached (the hooks: the bridge's script and handler): the
    // web process starts and the request leaves while the window is sized,
    // dressed and shown.
    if (base::start_trace_enabled())
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    base::mark_start_phase("load-requested");
    webkit_web_view_load_uri(core->web_view, o.url.href().c_str());
    // The sizes asked for are the web view's: the window grows by whatever
    // the hooks packed beside it (the menu bar).
    int extra_height = 0;
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* l = children; l; l = l->next) {
        int natural = 0;
        if (l->data != view)
            gtk_widget_get_preferred_height(GTK_WIDGET(l->data), nullptr, &natural);
        extra_height += natural;
    }
    g_list_free(children);
    if (o.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(o.min_inner_size->width);
        hints.min_height = static_cast<int>(o.min_inner_size->height) + extra_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    const Size inner = o.inner_size.value_or(Size{800, 600});
    detail::restore_window_state(*core, static_cast<int>(inner.width),
                                 static_cast<int>(inner.height) + extra_height);
    gtk_widget_show_all(window);
    base::mark_start_phase("shown");
    return handle;
}

namespace gtk {

GtkWindow* native_window(const Window& window) {
    return window.core()->window ? GTK_WINDOW(window.core()->window) : nullptr;
}

GtkBox* content_box(const Window& window) {
    return window.core()->box ? GTK_BOX(window.core()->box) : nullptr;
}

WebKitWebView* web_view(const Window& window) {
    return window.core()->web_view;
}

WebKitUserContentManager* user_content_manager(const Window& window) {
    return window.core()->web_view
               ? webkit_web_view_get_user_content_manager(window.core()->web_view)
               : nullptr;
}

WebKitWebContext* web_context(const App& app) {
    return app.core()->web_context;
}

}  // namespace gtk
}  // namespace tovi::shell
