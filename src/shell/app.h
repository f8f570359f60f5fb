#pragma once
// The window shell: a small desktop-application layer on GTK 3 and
// WebKitGTK (backend in shell/gtk/). This header is its table of contents.
//
//   AppBuilder  components, command handler, setup hook -> build() -> App
//   App         handle: state registry, windows by label, run loop, quit,
//               restart, main-thread dispatch, hooks for the menu and bridge,
//               command lines handed over by a second start
//   Window      (window.h) one web view: navigate, eval, reload, zoom, find
//   RunEvent    (run_event.h) Ready -> ExitRequested -> Exit
//   menu        (menu.h) the menu bar as data, set_menu, menu events
//   bridge      (bridge.h, invoke.h) page calls, the access check, events
//   state       (state.h, type_name.h) values shared by type
//   errors      (error.h) ShellError; (fatal.h) stops with status 101
//   Opener      (opener.h) how a URL reaches the system, as shell state
//   command     (command_line.h) the process's arguments as the kernel
//   line        handed them over
//   callbacks   (callback_guard.h) no exception unwinds through GLib
//   libraries   choose_library_settings(): WebKit's renderer, GTK's GL
//
// The shell uses url/, os/ and base/. The features that hang off a window
// are rooms of their own beside it (downloads/, notices/, window_memory/,
// recovery/, page_limits/, menu_keys/, spelling/, text/): the backend in
// shell/gtk/ uses them, one file each named after the room; nothing here
// does.
//
// Threads: everything runs on the main thread, the one that called run(),
// except manage/state/try_state and dispatch, which any thread may call.
//
// Extension points for the layers that come next:
// - Menu bar: keep the installed menu model as shell state (manage<T>() of a
//   type of the menu layer) and build its GTK widgets in a hook given to
//   on_window_created(); shell/gtk/native.h hands out the window's vertical
//   content box, so a GtkMenuBar packs above the web view, and its
//   GtkWindow for accelerator groups. Windows that already exist when the
//   menu is installed are in windows(). Menu events are delivered by the
//   menu layer's own hook, on the main thread (GTK signals run there).
// - Page bridge: on_window_created() runs before the web view loads its
//   first page, so a script-message handler with replies and a user script
//   can be added to the web view's WebKitUserContentManager there (native.h).
//   Calls go through the access policy, then to command_handler() (invoke.h);
//   events reach the page through Window::eval or the bridge's own script.
//   Events emitted from other threads go through dispatch().

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "shell/error.h"
#include "shell/invoke.h"
#include "shell/run_event.h"
#include "shell/state.h"
#include "shell/window.h"

namespace tovi::shell {

namespace detail {
struct AppCore;
}

// What the shell needs to know about the application it runs.
struct AppInfo {
    std::string name;        // "Tovi": GLib application name
    std::string identifier;  // "ai.tovi.desktop": names the website-data folders
    // Default window icon: RGBA, 8 bits per channel, used without copying,
    // so it must outlive the App (compiled-in data does).
    std::span<const std::uint8_t> icon_rgba;
    int icon_width = 0;
    int icon_height = 0;
    std::string version;  // "0.8.0": shown by the About panel
    // The icon at more sizes (PNG files, static storage): every window
    // carries these beside the default icon, so docks pick a sharp one.
    std::vector<std::span<const std::uint8_t>> icon_pngs;
};

// The command line of a second start, handed over to this process (program
// path first, as that process got it).
using CommandLineHandler =
    std::function<void(const App& app, const std::vector<std::string>& args)>;

class App {
  public:
    // --- shared state (any thread) ---
    template <class T>
    bool manage(T value) const {
        return registry().manage(std::move(value));
    }
    template <class T>
    T& state() const {
        return registry().template state<T>();
    }
    template <class T>
    T* try_state() const {
        return registry().template try_state<T>();
    }

    const AppInfo& info() const;

    // The command line the process was started with (argv[0] included),
    // without the successor switch (os/successor.h).
    const std::vector<std::string>& args() const;

    // True when this process was started to take over from an ending one
    // (the successor switch: a relaunch after an update).
    bool took_over() const;

    // Main thread. A second start of the program in the same session (same
    // identifier on the same session bus) hands its command line here and
    // ends; each handler gets it, in the order they were added. The desktop
    // asking the application to show itself comes here with only the
    // program path.
    void on_command_line(CommandLineHandler handler) const;

    // --- windows (main thread) ---
    std::optional<Window> find_window(std::string_view label) const;
    std::vector<Window> windows() const;

    // Runs `hook` for every window built from now on, after its GTK window
    // and web view exist and before the first load. Hooks run in the order
    // they were added.
    void on_window_created(std::function<void(const Window&)> hook) const;

    // Pages of `origin`'s origin (scheme, host and port of the URL) may show
    // desktop notifications without asking; the requests of every other
    // origin are denied. Main thread, before the first window: web
    // processes already running keep what they were given.
    void allow_notifications_from(const url::Url& origin) const;

    const CommandHandler& command_handler() const;

    // --- the loop ---
    // Runs the main loop until the last window is gone or quit() is called;
    // `on_event` sees every run event after the shell's own handling. The
    // setup hook runs as part of Ready; if it fails the process stops with
    // "Failed to setup app: error encountered during setup hook: <error>"
    // and status 101. Returns the exit status (0). Call once, on the thread
    // that built the App.
    int run(std::function<void(const App&, RunEvent)> on_event = {}) const;

    // Ends the loop; Exit and the cleanup follow (main thread).
    void quit() const;

    // Cleans up (windows and web views go away), then relaunches the
    // application with the same arguments and ends the process with status
    // 0. Never returns. From another thread it hands the work to the main
    // thread and blocks for good.
    [[noreturn]] void restart() const;

    // --- threads ---
    // Queues `task` to run on the main thread, from any thread. Tasks queued
    // after the loop has ended are dropped.
    void dispatch(std::function<void(const App&)> task) const;
    bool on_main_thread() const;

    explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
    const std::shared_ptr<detail::AppCore>& core() const { return core_; }

  private:
    StateRegistry& registry() const;
    std::shared_ptr<detail::AppCore> core_;
};

// A plug-in of the shell, initialised while the App is built, in the order
// of registration. Its init may register state of its own; an error fails
// the build.
struct Component {
    std::string name;
    std::function<Expected<void, ShellError>(const App&)> init;
};

using SetupHook = std::function<Expected<void, ShellError>(const App&)>;

class AppBuilder {
  public:
    AppBuilder();
    ~AppBuilder();

    // Registering a component removes an earlier one of the same name and
    // appends the new one.
    AppBuilder& component(Component component);
    AppBuilder& command_handler(CommandHandler handler);
    AppBuilder& setup(SetupHook hook);

    // Initialises the components, then GTK and the web context. The error
    // describes what failed (a component's message, or GTK without display).
    // No window exists when it fails.
    //
    // The application becomes the one running instance of its identifier
    // on the session bus. When another process already is, this one hands
    // it its command line and ends with the status it answers (0): build
    // does not return then. Without a session bus every process runs on
    // its own. A successor (os/successor.h) replaces the running instance.
    Expected<App, ShellError> build(AppInfo info);

  private:
    std::vector<Component> components_;
    CommandHandler command_handler_;
    SetupHook setup_;
};

// Chooses, for this machine, the settings of the libraries the shell runs
// on (WebKit's renderer, GTK's GL), through their environment. Call it
// first in main, before any thread starts and before AppBuilder::build,
// which starts the libraries.
void choose_library_settings();

}  // namespace tovi::shell
