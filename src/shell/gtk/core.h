#pragma once
// Internal state of the GTK backend behind the App and Window handles.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/window.h"

namespace tovi::shell::detail {

struct WindowCore {
    std::string label;
    std::weak_ptr<AppCore> app;
    GtkWidget* window = nullptr;  // nullptr once destroyed
    GtkWidget* box = nullptr;
    WebKitWebView* web_view = nullptr;
    NewWindowHandler on_new_window;
};

struct AppCore : std::enable_shared_from_this<AppCore> {
    AppInfo info;
    std::vector<std::string> args;
    StateRegistry registry;
    CommandHandler command_handler;
    SetupHook setup;
    std::vector<std::function<void(const Window&)>> window_hooks;
    // In creation order; a window leaves when it is destroyed.
    std::vector<std::shared_ptr<WindowCore>> windows;

    WebKitWebContext* web_context = nullptr;
    std::string downloads_folder;
    std::set<std::string> reserved_downloads;  // destinations handed out, not yet written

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

// Destroys every window and drops the web context; idempotent.
void cleanup(AppCore& core);

// Builds the shared web context with the identifier's data folders.
WebKitWebContext* create_web_context(AppCore& core);

}  // namespace tovi::shell::detail
