#pragma once
// Internal state of the GTK backend behind the App and Window handles.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "page_limits/dialog_gate.h"
#include "page_limits/rate_limit.h"
#include "page_limits/user_activation.h"
#include "recovery/recovery.h"
#include "shell/app.h"
#include "shell/window.h"
#include "window_memory/window_state.h"

namespace tovi::shell::detail {

// The limits on what a page can start without the user (page_limits.cpp):
// four downloads in a row, then one a second; a print dialog, then none
// for three seconds after it closes; a click or key press counts as the
// user's for five seconds.
inline constexpr unsigned download_burst = 4;
inline constexpr std::chrono::seconds download_interval{1};
inline constexpr std::chrono::seconds print_rest{3};
inline constexpr std::chrono::seconds user_activation_lasts{5};

struct WindowCore {
    std::string label;
    std::weak_ptr<AppCore> app;
    GtkWidget* window = nullptr;  // nullptr once destroyed
    GtkWidget* box = nullptr;
    WebKitWebView* web_view = nullptr;
    NewWindowHandler on_new_window;
    // The user's last click or key press in the web view (page_limits.cpp).
    page_limits::UserActivation activation{user_activation_lasts};
    // Where the window is remembered between starts (empty: it is not), and
    // what is remembered so far (window_memory.cpp).
    std::filesystem::path state_file;
    window_memory::WindowState remembered;
    // The find bar (find_bar.cpp): the search bar, its entry and the label
    // that counts the matches.
    GtkWidget* find_bar = nullptr;
    GtkWidget* find_entry = nullptr;
    GtkWidget* find_status = nullptr;
    // Recovery (recovery.cpp): the address being retried (empty: none), the
    // retries' back-off, the pending retry, whether the next commit is the
    // offline page itself, the crash reloads of the last minute, and the
    // network monitor's handler.
    std::string retry_uri;
    recovery::Retries retries;
    guint retry_source = 0;
    bool showing_offline = false;
    recovery::CrashReloads crash_reloads{3, std::chrono::minutes(1)};
    GObject* network_monitor = nullptr;
    gulong network_signal = 0;
};

// A page's notification shown on the desktop (notices.cpp): the window it
// came from and WebKit's notification, kept (referenced) until the page
// closes it.
struct WebNotice {
    std::weak_ptr<WindowCore> window;
    WebKitNotification* notification = nullptr;
};

struct AppCore : std::enable_shared_from_this<AppCore> {
    AppInfo info;
    std::vector<std::string> args;
    bool successor = false;  // started with the successor switch
    StateRegistry registry;
    CommandHandler command_handler;
    SetupHook setup;
    std::vector<std::function<void(const Window&)>> window_hooks;
    // In creation order; a window leaves when it is destroyed.
    std::vector<std::shared_ptr<WindowCore>> windows;

    WebKitWebContext* web_context = nullptr;
    std::string downloads_folder;
    std::set<std::string> reserved_downloads;  // destinations handed out, not yet written
    // What pages may start on their own, in every window (page_limits.cpp).
    page_limits::RateLimit download_limit{download_burst, download_interval};
    page_limits::DialogGate print_gate{print_rest};

    // Desktop notices (notices.cpp): the origins whose pages may notify, the
    // files of the download notices sent (by number), the page
    // notifications shown (by WebKit's id), and whether their absence (no
    // session bus) has been reported.
    std::vector<std::string> notification_origins;
    std::map<std::uint32_t, std::filesystem::path> download_notices;
    std::uint32_t next_download_notice = 1;
    std::map<guint64, WebNotice> web_notices;
    bool said_no_notices = false;
    // Spell-checking has been turned on (spelling.cpp).
    bool spelling_on = false;
    // The icon's every size is the windows' default (window_icons.cpp).
    bool every_icon = false;

    // The one-instance registration (instance.cpp), whether another process
    // has since taken it over, and who hears the command lines it receives.
    GtkApplication* instance = nullptr;
    bool replaced = false;
    std::vector<CommandLineHandler> command_line_handlers;

    std::function<void(const App&, RunEvent)> on_event;
    GMainLoop* loop = nullptr;
    bool cleaned_up = false;

    // Guards the fields below: dispatch() and restart() read them from any
    // thread.
    std::mutex loop_mutex;
    std::thread::id main_thread;
    bool loop_ended = false;

    App handle() { return App(shared_from_this()); }
};

// instance.cpp: registers core.info.identifier as the session's one
// running instance (replacing it when core.successor is set). When another
// process holds it, hands that process core.args and ends this one with
// its answer. When another process replaces this one later, the main loop
// ends as Quit does. Needs GTK initialised. `session_bus` is the session
// bus as the start found it, or null.
void claim_instance(AppCore& core, GDBusConnection* session_bus);

// Adds the window to the registered instance, so that the desktop knows
// whose window it is (application id on Wayland, D-Bus properties on X11).
void join_instance(AppCore& core, GtkWindow* window);

// session_end.cpp: before the application registers, has GTK register it
// with the desktop's session manager too, when there is one. The session
// asking to end writes every window's state; its end, or a stop of this
// client, ends the main loop as Quit does. leave_session_end() (at cleanup)
// unregisters the client and stops listening.
void follow_session_end(AppCore& core, GtkApplication* application, GDBusConnection* session_bus);
void leave_session_end(AppCore& core);

// display_lost.cpp: when the X server goes away, every window's state is
// written before the process ends (status 0). Needs GTK initialised.
void keep_state_when_display_goes(AppCore& core);

// window_icons.cpp: the app's icon as the windows' default, its smallest
// size first; ...
void set_first_icon(AppCore& core);
// ... and every size once `window` has drawn; an X11 window carries every
// size of the default icon list (GDK alone stops at 128 pixels).
void carry_every_icon(AppCore& core, GtkWidget* window);

// window_memory.cpp: gives the window its remembered size, place, state
// and zoom (fitted to the monitors present), or the default size when
// nothing is remembered, and follows its changes from then on.
void restore_window_state(WindowCore& window, int default_width, int default_height);
// Writes what is remembered of the window to its state file, if it has one.
void save_window_state(WindowCore& window);

// find_bar.cpp: opens the window's find bar above its web view (built the
// first time) with the keys in its entry.
void show_find_bar(WindowCore& window);

// recovery.cpp: the offline page, retries and crash reloads of the window's
// web view, from build until stop_recovery() (when the window goes).
void watch_recovery(WindowCore& window);
void stop_recovery(WindowCore& window);

// The app's own data folder, where the website data lives too.
std::filesystem::path data_folder(const AppCore& core);

// Ends the main loop as Quit does, also when a modal dialog (the print
// dialog) runs a loop of its own: the dialog is cancelled.
void end_main_loop(AppCore& core);

// Destroys every window and drops the web context; idempotent.
void cleanup(AppCore& core);

// Builds the shared web context with the identifier's data folders, made
// private to the user, and hands its downloads to watch_downloads().
WebKitWebContext* create_web_context(AppCore& core);

// spelling.cpp: text fields of every web view of `context` are
// spell-checked in the languages of the user's locale.
void check_spelling(WebKitWebContext* context);
// ... from the moment a page of `window` (its content manager `content`)
// first focuses an editable element.
void check_spelling_when_editing(WindowCore& window, WebKitUserContentManager* content);

// downloads.cpp: every download is held to the app's download limit (one
// over it is cancelled before it writes anything) and saved into the
// Downloads folder under a name that overwrites nothing.
void watch_downloads(AppCore& core, WebKitWebContext* context);

// notices.cpp: desktop notices through the registered application.
// add_notice_actions() gives it the actions the notices call back ("Show in
// Folder", a click on a page's notification); watch_notification_permissions()
// hands WebKit's web processes the origins allowed to notify, and
// allow_notifications() adds the origin of a URL (the first web process
// must not have started yet for it to count).
void add_notice_actions(AppCore& core);
void watch_notification_permissions(AppCore& core, WebKitWebContext* context);
void allow_notifications(AppCore& core, const url::Url& url);
// Shows the window's page notifications on the desktop, and denies every
// notification permission request (only origins allowed ahead may notify).
void watch_web_notifications(WindowCore& window);
// Withdraws the notifications of a window that goes.
void forget_web_notices(AppCore& core, const WindowCore& window);
// A download ended: saved at `path`, or failed with `failure`.
void notify_download(AppCore& core, const std::filesystem::path& path, const GError* failure);

// page_limits.cpp: the rules for what the page of a new window can start
// (downloads from frames, print dialogs), and the user input they look at.
void guard_page_requests(WindowCore& window);

}  // namespace tovi::shell::detail
