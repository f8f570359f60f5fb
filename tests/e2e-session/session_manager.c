/* A stand-in for the desktop's session manager on the session bus.
 *
 *     session_manager LOG
 *
 * Owns org.gnome.SessionManager, answers RegisterClient with a client
 * object of its own (interface org.gnome.SessionManager.ClientPrivate) and
 * writes every call it receives to LOG, one line each. Commands come as
 * lines on standard input:
 *
 *     end          QueryEndSession to every client, wait for each answer,
 *                  then EndSession, wait again: the session ends
 *     query        QueryEndSession, wait for the answers, CancelEndSession
 *     stop [PATH]  Stop to the client at PATH (default: every client)
 *
 * The signals are broadcast, as a real session manager's are, so a client
 * that listens to every path hears the others' too. One client object,
 * /org/gnome/SessionManager/Client0, exists from the start and belongs to
 * no one: "stop /org/gnome/SessionManager/Client0" stops a stranger. A
 * client that has not answered within ANSWER_SECONDS is logged as late and
 * the session goes on without it. Exits with 2 when the name is taken.
 */

#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define ANSWER_SECONDS 10
#define MANAGER_PATH "/org/gnome/SessionManager"
#define CLIENT_INTERFACE "org.gnome.SessionManager.ClientPrivate"

static const char manager_xml[] =
    "<node><interface name='org.gnome.SessionManager'>"
    "<method name='RegisterClient'><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='UnregisterClient'><arg type='o' direction='in'/></method>"
    "</interface></node>";

static const char client_xml[] =
    "<node><interface name='org.gnome.SessionManager.ClientPrivate'>"
    "<method name='EndSessionResponse'><arg type='b' direction='in'/>"
    "<arg type='s' direction='in'/></method>"
    "<signal name='QueryEndSession'><arg type='u'/></signal>"
    "<signal name='EndSession'><arg type='u'/></signal>"
    "<signal name='CancelEndSession'/>"
    "<signal name='Stop'/>"
    "</interface></node>";

typedef struct {
    char* path;
    char* owner; /* unique name of whoever registered it; NULL for the stranger */
    guint object;
    gboolean answered;
} Client;

static GDBusConnection* bus;
static GDBusNodeInfo* manager_info;
static GDBusNodeInfo* client_info;
static GPtrArray* clients;
static FILE* log_file;
static GMainLoop* loop;
static guint next_client;
static guint answer_timeout;
static void (*after_answers)(void);

static void log_line(const char* format, ...) G_GNUC_PRINTF(1, 2);
static void log_line(const char* format, ...) {
    // Whole lines: the call log is written from the connection's thread too.
    va_list args;
    va_start(args, format);
    char* text = g_strdup_vprintf(format, args);
    va_end(args);
    char* line = g_strconcat(text, "\n", NULL);
    fputs(line, log_file);
    fflush(log_file);
    g_free(line);
    g_free(text);
}

static void emit(Client* client, const char* signal, GVariant* parameters) {
    GError* error = NULL;
    if (!g_dbus_connection_emit_signal(bus, NULL, client->path, CLIENT_INTERFACE, signal,
                                       parameters, &error)) {
        log_line("emit-failed %s %s %s", signal, client->path, error->message);
        g_error_free(error);
        return;
    }
    log_line("emit %s %s", signal, client->path);
}

/* The clients that someone registered, the ones a session end waits for. */
static gboolean registered(const Client* client) {
    return client->owner != NULL;
}

static void answers_in(void) {
    if (answer_timeout) g_source_remove(answer_timeout);
    answer_timeout = 0;
    void (*next)(void) = after_answers;
    after_answers = NULL;
    if (next) next();
}

static void check_answers(void) {
    if (!after_answers) return;
    for (guint i = 0; i < clients->len; ++i) {
        Client* client = g_ptr_array_index(clients, i);
        if (registered(client) && !client->answered) return;
    }
    answers_in();
}

static gboolean on_answer_timeout(gpointer data) {
    (void)data;
    answer_timeout = 0;
    for (guint i = 0; i < clients->len; ++i) {
        Client* client = g_ptr_array_index(clients, i);
        if (registered(client) && !client->answered) log_line("late %s", client->path);
    }
    answers_in();
    return G_SOURCE_REMOVE;
}

/* Sends the signal to every registered client, then runs next once each
 * has answered with EndSessionResponse (or the time is up). */
static void ask_all(const char* signal, void (*next)(void)) {
    after_answers = next;
    for (guint i = 0; i < clients->len; ++i) {
        Client* client = g_ptr_array_index(clients, i);
        if (!registered(client)) continue;
        client->answered = FALSE;
        emit(client, signal, g_variant_new("(u)", 0u));
    }
    answer_timeout = g_timeout_add_seconds(ANSWER_SECONDS, on_answer_timeout, NULL);
    check_answers();
}

static void session_ended(void) {
    log_line("session-ended");
}

static void end_session(void) {
    ask_all("EndSession", session_ended);
}

static void cancel_end(void) {
    for (guint i = 0; i < clients->len; ++i) {
        Client* client = g_ptr_array_index(clients, i);
        if (registered(client)) emit(client, "CancelEndSession", NULL);
    }
    log_line("end-cancelled");
}

static void on_client_call(GDBusConnection* connection, const char* sender, const char* path,
                           const char* interface, const char* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer data) {
    (void)connection;
    (void)sender;
    (void)path;
    (void)interface;
    Client* client = data;
    if (g_strcmp0(method, "EndSessionResponse") == 0) {
        gboolean ok = FALSE;
        const char* reason = NULL;
        g_variant_get(parameters, "(b&s)", &ok, &reason);
        log_line("answer %s ok=%s reason=%s", client->path, ok ? "true" : "false", reason);
        client->answered = TRUE;
        g_dbus_method_invocation_return_value(invocation, NULL);
        check_answers();
        return;
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
}

static const GDBusInterfaceVTable client_vtable = {on_client_call, NULL, NULL, {0}};

static Client* add_client(const char* owner) {
    Client* client = g_new0(Client, 1);
    client->path = g_strdup_printf(MANAGER_PATH "/Client%u", next_client++);
    client->owner = g_strdup(owner);
    client->object = g_dbus_connection_register_object(
        bus, client->path, client_info->interfaces[0], &client_vtable, client, NULL, NULL);
    g_ptr_array_add(clients, client);
    return client;
}

static void on_manager_call(GDBusConnection* connection, const char* sender, const char* path,
                            const char* interface, const char* method, GVariant* parameters,
                            GDBusMethodInvocation* invocation, gpointer data) {
    (void)connection;
    (void)path;
    (void)interface;
    (void)data;
    if (g_strcmp0(method, "RegisterClient") == 0) {
        const char* app_id = NULL;
        const char* startup_id = NULL;
        g_variant_get(parameters, "(&s&s)", &app_id, &startup_id);
        Client* client = add_client(sender);
        log_line("register %s app_id=%s startup_id=%s sender=%s", client->path, app_id, startup_id,
                 sender);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", client->path));
        return;
    }
    if (g_strcmp0(method, "UnregisterClient") == 0) {
        const char* gone = NULL;
        g_variant_get(parameters, "(&o)", &gone);
        log_line("unregister %s", gone);
        for (guint i = 0; i < clients->len; ++i) {
            Client* client = g_ptr_array_index(clients, i);
            if (g_strcmp0(client->path, gone) != 0) continue;
            g_dbus_connection_unregister_object(bus, client->object);
            g_free(client->path);
            g_free(client->owner);
            g_ptr_array_remove_index(clients, i);
            break;
        }
        g_dbus_method_invocation_return_value(invocation, NULL);
        check_answers();
        return;
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
}

static const GDBusInterfaceVTable manager_vtable = {on_manager_call, NULL, NULL, {0}};

/* Every call that reaches us, even one we do not answer. Runs on the
 * connection's own thread; the log is written whole lines at a time. */
static GDBusMessage* log_calls(GDBusConnection* connection, GDBusMessage* message,
                               gboolean incoming, gpointer data) {
    (void)connection;
    (void)data;
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return message;
    GVariant* body = g_dbus_message_get_body(message);
    char* args = body ? g_variant_print(body, FALSE) : g_strdup("()");
    char* line =
        g_strdup_printf("call %s.%s %s %s from %s\n", g_dbus_message_get_interface(message),
                        g_dbus_message_get_member(message), g_dbus_message_get_path(message), args,
                        g_dbus_message_get_sender(message));
    fputs(line, log_file);
    fflush(log_file);
    g_free(line);
    g_free(args);
    return message;
}

static void command(const char* line) {
    log_line("command %s", line);
    if (after_answers) {
        log_line("busy");
    } else if (strcmp(line, "end") == 0) {
        ask_all("QueryEndSession", end_session);
    } else if (strcmp(line, "query") == 0) {
        ask_all("QueryEndSession", cancel_end);
    } else if (strncmp(line, "stop", 4) == 0) {
        const char* only = line[4] == ' ' ? line + 5 : NULL;
        for (guint i = 0; i < clients->len; ++i) {
            Client* client = g_ptr_array_index(clients, i);
            if (only ? strcmp(client->path, only) == 0 : registered(client))
                emit(client, "Stop", NULL);
        }
    } else {
        log_line("unknown-command");
    }
}

static gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
    (void)condition;
    (void)data;
    char* line = NULL;
    gsize end = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, NULL, &end, NULL);
    if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    if (status != G_IO_STATUS_NORMAL) {
        g_main_loop_quit(loop);
        return G_SOURCE_REMOVE;
    }
    line[end] = '\0';
    command(line);
    g_free(line);
    return G_SOURCE_CONTINUE;
}

static void on_name_acquired(GDBusConnection* connection, const char* name, gpointer data) {
    (void)connection;
    (void)data;
    log_line("owner %s", name);
}

static void on_name_lost(GDBusConnection* connection, const char* name, gpointer data) {
    (void)connection;
    (void)data;
    fprintf(stderr, "session_manager: cannot own %s\n", name);
    exit(2);
}

static gboolean on_term(gpointer data) {
    (void)data;
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: session_manager LOG\n");
        return 2;
    }
    log_file = fopen(argv[1], "a");
    if (!log_file) {
        perror(argv[1]);
        return 2;
    }
    GError* error = NULL;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!bus) {
        fprintf(stderr, "session_manager: no session bus: %s\n", error->message);
        return 2;
    }
    manager_info = g_dbus_node_info_new_for_xml(manager_xml, NULL);
    client_info = g_dbus_node_info_new_for_xml(client_xml, NULL);
    clients = g_ptr_array_new();
    g_dbus_connection_add_filter(bus, log_calls, NULL, NULL);
    g_dbus_connection_register_object(bus, MANAGER_PATH, manager_info->interfaces[0],
                                      &manager_vtable, NULL, NULL, NULL);
    add_client(NULL);  // the stranger
    loop = g_main_loop_new(NULL, FALSE);
    g_bus_own_name_on_connection(bus, "org.gnome.SessionManager",
                                 G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name_acquired,
                                 on_name_lost, NULL, NULL);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, G_IO_IN | G_IO_HUP | G_IO_ERR, on_input, NULL);
    g_unix_signal_add(SIGTERM, on_term, NULL);
    g_main_loop_run(loop);
    log_line("exit");
    return 0;
}
