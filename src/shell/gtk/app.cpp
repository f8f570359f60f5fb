// App and AppBuilder on GTK 3: the GLib main loop, run events, windows by
// label, cleanup and restart.

#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/start_trace.h"
#include "os/library_settings.h"
#include "os/relaunch.h"
#include "os/successor.h"
#include "shell/callback_guard.h"
#include "shell/command_line.h"
#include "shell/fatal.h"
#include "shell/gtk/core.h"
#include "shell/gtk/native.h"

namespace tovi::shell {

using detail::AppCore;

// --- AppBuilder ---

AppBuilder::AppBuilder() = default;
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::component(Component component) {
    std::erase_if(components_, [&](const Component& c) { return c.name == component.name; });
    components_.push_back(std::move(component));
    return *this;
}

AppBuilder& AppBuilder::command_handler(CommandHandler handler) {
    command_handler_ = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

namespace {

bool has_render_node() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    return false;
}

bool display_named() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = g_getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// What GTK does not say when it cannot open the display: which display,
// and what the connection to it met.
std::string display_failure() {
    const char* name = g_getenv("DISPLAY");
    if (!name || !*name) return "cannot open the display (is DISPLAY set?)";
    std::string said = std::string("cannot open the display ") + name;
#ifdef GDK_WINDOWING_X11
    errno = 0;
    if (Display* x = XOpenDisplay(name)) {
        XCloseDisplay(x);
        return said + " (it answers when asked again)";
    }
    if (errno != 0) return said + ": " + std::strerror(errno);
#endif
    return said;
}

}  // namespace

// WebKit's DMA-BUF renderer shares frames through a GPU render node. Without
// one (an X server with no GPU behind it: Xvfb, many VMs, remote X) it falls
// back to a path that costs the web process about 90 MB more for the same
// page. There the shared-memory renderer draws the same pixels for less; a
// user's own setting of the variable always wins.
//
// With that renderer the window draws nothing through GTK's own GL, and
// without a render node any GL is Mesa's software one. Yet GTK probes GLX
// when it opens the display, to choose its visuals: on Xvfb that probe
// took about 50 ms of the time to the page's load event (measured A/B).
// So GTK's GL goes off with it; the web view renders as before, and WebKit
// still finds GL for a page's WebGL through EGL on its own.
void choose_library_settings() {
    if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") || has_render_node()) return;
    os::set_for_own_libraries("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    os::set_for_own_libraries("GDK_GL", "disable");
}

Expected<App, ShellError> AppBuilder::build(AppInfo info) {
    auto core = std::make_shared<AppCore>();
    core->info = std::move(info);
    core->args = command_line();
    core->successor = os::take_successor_switch(core->args);
    core->command_handler = std::move(command_handler_);
    core->setup = std::move(setup_);
    App app(core);

    for (const Component& component : components_) {
        if (!component.init) continue;
        auto done = component.init(app);
        if (!done) return unexpected(done.error());
    }

    // Connecting to the session bus (and, without a bus address, GLib's
    // autolaunch) takes tens of milliseconds that the display's opening
    // can hide: a worker makes GLib's shared connection while GTK starts,
    // and the instance's claim below uses it (and, when there was none,
    // does not look for it again). The reference keeps it alive until then;
    // GLib holds the shared connection only weakly.
    GDBusConnection* session_bus = nullptr;
    std::thread connect_bus(
        [&session_bus] { session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); });
    // Docks and task switchers find the desktop entry of a window by this
    // name: the app id on Wayland is the program name, WM_CLASS on X11 the
    // program name and class. GTK takes the name when it starts.
    if (!core->info.identifier.empty()) g_set_prgname(core->info.identifier.c_str());
    // GTK must not see our arguments: they belong to the program.
    bool display = gtk_init_check(nullptr, nullptr);
    // A display that refuses one connection may take the next a moment
    // later: an X server busy with other clients coming and going, or one
    // still starting with the session that started us. A second look for a
    // second, before saying the display cannot be opened.
    for (int i = 0; !display && display_named() && i < 4; ++i) {
        g_usleep(250 * G_TIME_SPAN_MILLISECOND);
        display = gtk_init_check(nullptr, nullptr);
    }
    connect_bus.join();
    if (!display) {
        if (session_bus) g_object_unref(session_bus);
        return unexpected(ShellError{display_failure()});
    }
    base::mark_start_phase("gtk");
    // Starting GTK set the class to the name capitalised; windows read it
    // when they are made.
    if (!core->info.identifier.empty()) gdk_set_program_class(core->info.identifier.c_str());
    if (!core->info.name.empty()) g_set_application_name(core->info.name.c_str());
    detail::set_first_icon(*core);
    base::mark_start_phase("icons");
    detail::keep_state_when_display_goes(*core);
    detail::claim_instance(*core, session_bus);
    if (session_bus) g_object_unref(session_bus);
    base::mark_start_phase("instance");
    detail::add_notice_actions(*core);
    core->web_context = detail::create_web_context(*core);
    base::mark_start_phase("web-context");
    return app;
}

// --- App ---

StateRegistry& App::registry() const {
    return core_->registry;
}

const AppInfo& App::info() const {
    return core_->info;
}

const std::vector<std::string>& App::args() const {
    return core_->args;
}

bool App::took_over() const {
    return core_->successor;
}

void App::on_command_line(CommandLineHandler handler) const {
    core_->command_line_handlers.push_back(std::move(handler));
}

std::optional<Window> App::find_window(std::string_view label) const {
    for (const auto& w : core_->windows)
        if (w->label == label) return Window(w);
    return std::nullopt;
}

std::vector<Window> App::windows() const {
    std::vector<Window> all;
    for (const auto& w : core_->windows) all.emplace_back(w);
    return all;
}

void App::on_window_created(std::function<void(const Window&)> hook) const {
    core_->window_hooks.push_back(std::move(hook));
}

void App::allow_notifications_from(const url::Url& origin) const {
    detail::allow_notifications(*core_, origin);
}

const CommandHandler& App::command_handler() const {
    return core_->command_handler;
}

namespace {

void emit(AppCore& core, RunEvent event) {
    if (core.on_event) core.on_event(core.handle(), event);
}

gboolean on_ready(gpointer data) {
    auto& core = *static_cast<AppCore*>(data);
    if (core.setup) {
        // A hook that throws has failed as one that answers an error: the
        // program cannot go on without what it was to set up.
        Expected<void, ShellError> done;
        try {
            done = core.setup(core.handle());
        } catch (const std::exception& e) {
            done = unexpected(ShellError{e.what()});
        } catch (...) {
            done = unexpected(ShellError{"an exception that is not a std::exception"});
        }
        if (!done) {
            fatal("Failed to setup app: error encountered during setup hook: " +
                  done.error().message);
        }
    }
    emit(core, RunEvent::ready);
    return G_SOURCE_REMOVE;
}

struct Task {
    std::shared_ptr<AppCore> core;
    std::function<void(const App&)> run;
};

gboolean run_task(gpointer data) {
    auto* task = static_cast<Task*>(data);
    bool ended;
    {
        std::lock_guard lock(task->core->loop_mutex);
        ended = task->core->loop_ended;
    }
    if (!ended && task->run) task->run(App(task->core));
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) {
    delete static_cast<Task*>(data);
}

// A request to end from outside (kill, Ctrl+C in a terminal, the session
// ending) closes the app as Quit does: the window state and the website
// data are written and the status is 0, where the default action would lose
// both.
gboolean on_end_signal(gpointer data) {
    detail::end_main_loop(*static_cast<AppCore*>(data));
    return G_SOURCE_CONTINUE;
}

constexpr std::array end_signals{SIGTERM, SIGINT, SIGHUP};

}  // namespace

int App::run(std::function<void(const App&, RunEvent)> on_event) const {
    AppCore& core = *core_;
    core.on_event = std::move(on_event);
    {
        std::lock_guard lock(core.loop_mutex);
        core.main_thread = std::this_thread::get_id();
    }
    core.loop = g_main_loop_new(nullptr, FALSE);
    // Ready comes before anything else the loop has queued.
    const guint ready = g_idle_add_full(G_PRIORITY_HIGH, guarded<on_ready>, &core, nullptr);
    std::vector<guint> signal_sources;
    for (int signal : end_signals)
        signal_sources.push_back(g_unix_signal_add(signal, guarded<on_end_signal>, &core));
    // Replaced before the loop began: nothing is set up, nothing runs.
    if (core.replaced)
        g_source_remove(ready);
    else
        g_main_loop_run(core.loop);
    {
        std::lock_guard lock(core.loop_mutex);
        core.loop_ended = true;
    }
    detail::cleanup(core);
    for (guint source : signal_sources) g_source_remove(source);
    emit(core, RunEvent::exit);
    g_main_loop_unref(core.loop);
    core.loop = nullptr;
    return 0;
}

void App::quit() const {
    detail::end_main_loop(*core_);
}

bool App::on_main_thread() const {
    std::lock_guard lock(core_->loop_mutex);
    return core_->main_thread == std::this_thread::get_id();
}

void App::dispatch(std::function<void(const App&)> task) const {
    {
        std::lock_guard lock(core_->loop_mutex);
        if (core_->loop_ended) return;
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, guarded<run_task>, new Task{core_, std::move(task)},
                    delete_task);
}

void App::restart() const {
    if (!on_main_thread()) {
        // The cleanup and the relaunch belong to the main thread; this thread
        // waits there for the process to end.
        dispatch([](const App& app) { app.restart(); });
        std::mutex m;
        std::condition_variable never;
        std::unique_lock lock(m);
        for (;;) never.wait(lock);
    }
    {
        std::lock_guard lock(core_->loop_mutex);
        core_->loop_ended = true;
    }
    detail::cleanup(*core_);
    const auto& args = core_->args;
    // The new process replaces this one as the running instance: this one
    // may still hold the name while the successor starts.
    os::relaunch(os::successor_arguments(
        args.empty() ? std::vector<std::string>{}
                     : std::vector<std::string>(args.begin() + 1, args.end())));
}

namespace detail {

void end_main_loop(AppCore& core) {
    if (core.loop) g_main_loop_quit(core.loop);
    // A modal dialog runs a loop of its own (WebKit's print dialog does):
    // the main loop would end only once the user closed it, and meanwhile
    // the process, its window and its hold on the data stay. Cancelled, as
    // Escape would.
    GList* toplevels = gtk_window_list_toplevels();
    // Held while answering: a dialog's answer may destroy others.
    for (GList* item = toplevels; item; item = item->next) g_object_ref(item->data);
    for (GList* item = toplevels; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (GTK_IS_DIALOG(window) && gtk_window_get_modal(window))
            gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
    }
    g_list_free_full(toplevels, g_object_unref);
}

void cleanup(AppCore& core) {
    if (core.cleaned_up) return;
    core.cleaned_up = true;
    leave_session_end(core);
    // Copy: destroying a window removes it from the list.
    auto windows = core.windows;
    for (auto& w : windows)
        if (w->window) gtk_widget_destroy(w->window);
    core.windows.clear();
    // Let the web views' last messages (cookies, storage) reach the
    // network process before the context goes; bounded, since a repeating
    // source would otherwise keep this busy for ever.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    if (core.web_context) {
        g_object_unref(core.web_context);
        core.web_context = nullptr;
    }
}

}  // namespace detail
}  // namespace tovi::shell
