// The desktop session ending closes the app as Quit does. GTK registers the
// instance with the session manager and answers its questions, but its
// reaction to the end (quitting the GApplication) does not reach our own
// main loop; so the end of session is heard here too.
//
// The session manager broadcasts its client signals: every client that
// listens hears the others' Stop as well. Ours is the client object that
// answered GTK's RegisterClient, and GTK keeps that path to itself, so the
// answer is read off the bus as it passes.

#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <string>

#include "shell/callback_guard.h"
#include "shell/gtk/core.h"

namespace tovi::shell::detail {
namespace {

constexpr const char* manager_name = "org.gnome.SessionManager";
constexpr const char* client_interface = "org.gnome.SessionManager.ClientPrivate";
constexpr const char* state_key = "tovi-session-end";

// What the bus thread saw of GTK's registration: the serial of its
// RegisterClient call, then the client path in the answer.
struct Registration {
    std::mutex mutex;
    guint32 call_serial = 0;
    std::string client_path;
};

struct SessionEnd {
    AppCore* core = nullptr;
    GDBusConnection* bus = nullptr;
    std::shared_ptr<Registration> registration = std::make_shared<Registration>();
    guint filter = 0;
    guint subscription = 0;
    // GTK unregisters the client itself on EndSession and Stop.
    bool unregistered = false;

    ~SessionEnd() {
        if (filter) g_dbus_connection_remove_filter(bus, filter);
        if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
        if (bus) g_object_unref(bus);
    }
};

// Runs on the connection's own thread, for every message; only looks.
GDBusMessage* watch_registration(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                 gpointer data) {
    auto& registration = **static_cast<std::shared_ptr<Registration>*>(data);
    std::lock_guard lock(registration.mutex);
    if (!registration.client_path.empty()) return message;
    if (!incoming) {
        if (g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
            g_strcmp0(g_dbus_message_get_member(message), "RegisterClient") == 0 &&
            g_strcmp0(g_dbus_message_get_interface(message), manager_name) == 0)
            registration.call_serial = g_dbus_message_get_serial(message);
        return message;
    }
    if (registration.call_serial == 0 ||
        g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        g_dbus_message_get_reply_serial(message) != registration.call_serial)
        return message;
    GVariant* body = g_dbus_message_get_body(message);
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(o)"))) {
        const char* path = nullptr;
        g_variant_get(body, "(&o)", &path);
        registration.client_path = path;
    }
    return message;
}

void drop_registration_watch(gpointer data) {
    delete static_cast<std::shared_ptr<Registration>*>(data);
}

// The session ends (EndSession), or the session manager asks this client
// alone to go (Stop): close as Quit does. GTK answers EndSession itself.
void on_client_signal(GDBusConnection*, const char*, const char* path, const char*,
                      const char* signal, GVariant*, gpointer data) {
    auto& state = *static_cast<SessionEnd*>(data);
    if (g_strcmp0(signal, "EndSession") != 0 && g_strcmp0(signal, "Stop") != 0) return;
    {
        std::lock_guard lock(state.registration->mutex);
        if (state.registration->client_path != path) return;
    }
    state.unregistered = true;
    end_main_loop(*state.core);
}

// The session may still be cancelled: write what would be lost and carry on.
void on_query_end(GtkApplication*, gpointer data) {
    auto& core = *static_cast<AppCore*>(data);
    for (const auto& window : core.windows)
        if (window->window) save_window_state(*window);
}

// GTK registers with the session manager as the application starts up,
// before this handler and waiting for the answer: nothing more to read off
// the bus after that.
void on_startup(GApplication*, gpointer data) {
    auto& state = *static_cast<SessionEnd*>(data);
    if (state.filter) g_dbus_connection_remove_filter(state.bus, state.filter);
    state.filter = 0;
}

void drop_state(gpointer data) {
    delete static_cast<SessionEnd*>(data);
}

}  // namespace

void follow_session_end(AppCore& core, GtkApplication* application, GDBusConnection* session_bus) {
    GDBusConnection* bus = G_DBUS_CONNECTION(g_object_ref(session_bus));
    // Only with a session manager present: without one GTK turns to the
    // desktop portal instead (starting it if it can) and warns on stderr
    // when the portal has no session monitor.
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", manager_name), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean present = FALSE;
    if (owned) {
        g_variant_get(owned, "(b)", &present);
        g_variant_unref(owned);
    }
    if (!present) {
        g_object_unref(bus);
        return;
    }
    auto* state = new SessionEnd;
    state->core = &core;
    state->bus = bus;
    state->filter = g_dbus_connection_add_filter(
        bus, watch_registration, new std::shared_ptr<Registration>(state->registration),
        drop_registration_watch);
    state->subscription = g_dbus_connection_signal_subscribe(
        bus, manager_name, client_interface, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        guarded<on_client_signal>, state, nullptr);
    g_object_set_data_full(G_OBJECT(application), state_key, state, drop_state);
    g_object_set(application, "register-session", TRUE, nullptr);
    g_signal_connect(application, "startup", G_CALLBACK(guarded<on_startup>), state);
    g_signal_connect(application, "query-end", G_CALLBACK(guarded<on_query_end>), &core);
}

void leave_session_end(AppCore& core) {
    if (!core.instance) return;
    auto* state = static_cast<SessionEnd*>(g_object_get_data(G_OBJECT(core.instance), state_key));
    if (!state) return;
    std::string client;
    {
        std::lock_guard lock(state->registration->mutex);
        client = state->registration->client_path;
    }
    // Unless the session manager ended or stopped it, the client goes with
    // the app here: GTK would unregister only when its own run ends, which
    // ours is not. Without waiting for the answer, but before the process
    // can end with the call unsent.
    if (!client.empty() && !state->unregistered) {
        g_dbus_connection_call(state->bus, manager_name, "/org/gnome/SessionManager", manager_name,
                               "UnregisterClient", g_variant_new("(o)", client.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
        g_dbus_connection_flush_sync(state->bus, nullptr, nullptr);
    }
    g_object_set_data(G_OBJECT(core.instance), state_key, nullptr);
}

}  // namespace tovi::shell::detail
