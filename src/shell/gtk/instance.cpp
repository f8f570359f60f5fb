// One running instance per user session: a GtkApplication on the session
// bus under the application's identifier. The first process registers the
// name and keeps running its own main loop; a later one finds the name
// taken, sends its command line over the bus and ends with the answer.
//
// The running instance allows being replaced, and a successor (started by
// a relaunch, os/successor.h) asks to replace it: the ending process may
// still hold the name when its successor starts, and a successor that
// handed over to it would leave no window at all.
//
// Being replaced ends this process as Quit does: two windows writing the
// same website data and window state would each undo the other's.

#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "shell/callback_guard.h"
#include "shell/gtk/core.h"

namespace tovi::shell::detail {
namespace {

void deliver(AppCore& core, const std::vector<std::string>& args) {
    // A handler may add handlers; deliver to those present now.
    auto handlers = core.command_line_handlers;
    for (const auto& handler : handlers)
        if (handler) handler(core.handle(), args);
}

// Put between the program and its arguments when they are handed over, so
// that GLib's own option parser reads none of them: "--gapplication-service"
// or "--help-all" from a link or a caller would otherwise make the handing
// process wait as a service or print GLib's help.
constexpr std::string_view end_of_options = "--";

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto& core = *static_cast<AppCore*>(data);
    gchar** argv = g_application_command_line_get_arguments(command_line, nullptr);
    std::vector<std::string> args;
    for (gchar** arg = argv; arg && *arg; ++arg) args.emplace_back(*arg);
    g_strfreev(argv);
    if (args.size() > 1 && args[1] == end_of_options) args.erase(args.begin() + 1);
    deliver(core, args);
    return 0;
}

// The desktop asking the application to show itself (D-Bus activation,
// `gapplication launch`): a start without arguments.
void on_activate(GApplication*, gpointer data) {
    auto& core = *static_cast<AppCore*>(data);
    deliver(core, {core.args.empty() ? std::string() : core.args.front()});
}

// Another process took the name (a successor, or `tovi --replace-instance`
// started by hand): this one ends as Quit does. GLib's own reaction leaves
// g_application_run, which this process never entered.
gboolean on_name_lost(GApplication*, gpointer data) {
    auto& core = *static_cast<AppCore*>(data);
    core.replaced = true;
    end_main_loop(core);
    return TRUE;
}

// How long a start waits for the bus to give it the name or, as a second
// start, for the running instance to take its command line (registering
// already asks it for its actions). One that does not answer (stopped, or
// stuck in something long on its main thread) would otherwise keep the
// second start, and whatever launched it, waiting for good.
constexpr unsigned answer_wait_seconds = 25;
constexpr int no_answer_status = 1;

void on_no_answer(int) {
    constexpr char message[] = "tovi: the running instance (or the session bus) does not answer\n";
    (void)!::write(STDERR_FILENO, message, sizeof message - 1);
    _exit(no_answer_status);
}

// GtkApplication, except that the wait above ends where the process has
// become the running instance: its startup. There GTK talks to the
// session manager or, without one, to the desktop portal, starting it if
// need be, and waits for it. A portal that never comes up costs GTK's own
// D-Bus timeout (25 s) and the start goes on, as in every GTK program;
// with the wait still running, the first start would end instead, with no
// window and a message that blames a running instance there is not.
struct InstanceApplication {
    GtkApplication parent;
};
struct InstanceApplicationClass {
    GtkApplicationClass parent_class;
};
G_DEFINE_TYPE(InstanceApplication, instance_application, GTK_TYPE_APPLICATION)

void instance_application_startup(GApplication* application) {
    ::alarm(0);
    G_APPLICATION_CLASS(instance_application_parent_class)->startup(application);
}

void instance_application_class_init(InstanceApplicationClass* klass) {
    G_APPLICATION_CLASS(klass)->startup = instance_application_startup;
}

void instance_application_init(InstanceApplication*) {}

[[noreturn]] void hand_over(GApplication* application, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string separator(end_of_options);
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
        if (argv.size() == 1) argv.push_back(separator.data());
    }
    argv.push_back(nullptr);
    // Sends the command line and waits for the running instance's answer.
    int status = g_application_run(application, static_cast<int>(argv.size() - 1), argv.data());
    std::fflush(nullptr);
    _exit(status);
}

}  // namespace

void claim_instance(AppCore& core, GDBusConnection* session_bus) {
    if (core.info.identifier.empty() || !g_application_id_is_valid(core.info.identifier.c_str()))
        return;
    auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                G_APPLICATION_ALLOW_REPLACEMENT);
    if (core.successor) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_REPLACE);
    auto* application =
        GTK_APPLICATION(g_object_new(instance_application_get_type(), "application-id",
                                     core.info.identifier.c_str(), "flags", flags, nullptr));
    GApplication* g_app = G_APPLICATION(application);
    g_signal_connect(application, "command-line", G_CALLBACK(guarded<on_command_line>), &core);
    g_signal_connect(application, "activate", G_CALLBACK(guarded<on_activate>), &core);
    g_signal_connect(application, "name-lost", G_CALLBACK(guarded<on_name_lost>), &core);
    // Without a bus there is no session manager to hear, and asking for the
    // bus again would try to autolaunch one again (a fork of this whole
    // process) for nothing.
    if (session_bus) follow_session_end(core, application, session_bus);
    std::signal(SIGALRM, on_no_answer);
    ::alarm(answer_wait_seconds);
    GError* error = nullptr;
    const bool registered = g_application_register(g_app, nullptr, &error);
    if (registered && g_application_get_is_remote(g_app)) hand_over(g_app, core.args);
    ::alarm(0);
    std::signal(SIGALRM, SIG_DFL);
    if (!registered) {
        // A bus that refuses the name (rather than no bus at all, which
        // registers locally): run on our own, as without a bus.
        g_error_free(error);
        g_object_unref(application);
        return;
    }
    core.instance = application;
}

void join_instance(AppCore& core, GtkWindow* window) {
    if (core.instance) gtk_window_set_application(window, core.instance);
}

}  // namespace tovi::shell::detail
