/* A stand-in for the desktop's notification service and file manager on
 * the session bus, for the end-to-end tests.
 *
 *     notification_service LOG [--no-file-manager] [--click-on-signal]
 *
 * Owns org.freedesktop.Notifications (and org.freedesktop.FileManager1
 * unless told not to) and appends one JSON object a line to LOG for every
 * call: {"call":"Notify","app_name":…,"summary":…,"body":…,"actions":[…],
 * "desktop_entry":…,"id":N}, {"call":"CloseNotification","id":N},
 * {"call":"ShowItems","uris":[…]}. Like a user, it clicks every notice that
 * offers actions, half a second after it came: the last action listed (a
 * button where there is one, else the notice itself), by emitting
 * ActionInvoked. With --click-on-signal it holds the clicks until it gets
 * SIGUSR1, so that a test can first take the focus away from the window.
 * Prints "ready" on stdout once it owns its names. */

#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

/* GDBus rejects calls whose arguments do not match these types, so the handlers unpack them
   without checking; Notify's eight in-arguments match the format in on_notifications_call. */
static const char* notifications_xml =
    "<node><interface name='org.freedesktop.Notifications'>"
    " <method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    " <method name='Notify'>"
    "  <arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "  <arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "  <arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "  <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "  <arg type='u' direction='out'/></method>"
    " <method name='CloseNotification'><arg type='u' direction='in'/></method>"
    " <method name='GetServerInformation'>"
    "  <arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "  <arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    " <signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    " <signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

/* ShowFolders reaches the same handler, which logs the method's own name, so both calls are
   recorded alike. */
static const char* file_manager_xml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    " <method name='ShowItems'><arg type='as' direction='in'/><arg type='s' "
    "direction='in'/></method>"
    " <method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' "
    "direction='in'/></method>"
    "</interface></node>";

static FILE* log_file;
/* Counter for new notice ids: the first Notify that replaces nothing gets 1. */
static guint32 last_id;
static gboolean click_on_signal;
/* Clicks waiting for SIGUSR1, newest first; on_click_signal reverses them to send in arrival
   order. */
static GSList* held_clicks;

static void json_string(GString* out, const char* s) {
    g_string_append_c(out, '"');
    for (const unsigned char* p = (const unsigned char*)s; *p; ++p) {
        if (*p == '"' || *p == '\\')
            g_string_append_printf(out, "\\%c", *p);
        else if (*p < 0x20)
            g_string_append_printf(out, "\\u%04x", *p);
        else
            g_string_append_c(out, (char)*p);
    }
    g_string_append_c(out, '"');
}

static void json_strings(GString* out, const char* const* items) {
    g_string_append_c(out, '[');
    /* A NULL array is written as []. */
    for (int i = 0; items && items[i]; ++i) {
        if (i) g_string_append_c(out, ',');
        json_string(out, items[i]);
    }
    g_string_append_c(out, ']');
}

/* Flushing each line lets a test read LOG while the service runs; the string is freed here. */
static void write_line(GString* line) {
    fprintf(log_file, "%s\n", line->str);
    fflush(log_file);
    g_string_free(line, TRUE);
}

/* One pending ActionInvoked: the connection to emit on, the notice's id and the action key, a copy
   the Click owns. */
struct Click {
    GDBusConnection* bus;
    guint32 id;
    char* key;
};

/* Emits with no destination, so every listener hears it, and frees the Click; as a timeout it runs
   once, so each Click is sent once. */
static gboolean click(gpointer data) {
    struct Click* c = data;
    g_dbus_connection_emit_signal(c->bus, NULL, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", c->id, c->key), NULL);
    g_free(c->key);
    g_free(c);
    return G_SOURCE_REMOVE;
}

static gboolean on_click_signal(gpointer data) {
    (void)data;
    /* Reversing the prepended list sends clicks in the order the notices came; emptying it means
       the next SIGUSR1 sends only clicks held after this one. */
    GSList* clicks = g_slist_reverse(held_clicks);
    held_clicks = NULL;
    for (GSList* item = clicks; item; item = item->next) click(item->data);
    g_slist_free(clicks);
    /* CONTINUE keeps the handler for later signals. */
    return G_SOURCE_CONTINUE;
}

static void on_notifications_call(GDBusConnection* bus, const char* sender, const char* path,
                                  const char* interface, const char* method, GVariant* params,
                                  GDBusMethodInvocation* invocation, gpointer data) {
    (void)sender, (void)path, (void)interface, (void)data;
    if (strcmp(method, "GetCapabilities") == 0) {
        /* Only actions and body are advertised. */
        const char* caps[] = {"actions", "body", NULL};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (strcmp(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "stand-in", "tovi tests", "1.0", "1.2"));
    } else if (strcmp(method, "Notify") == 0) {
        const char *app_name, *icon, *summary, *body;
        guint32 replaces;
        const char** actions;
        GVariant* hints;
        gint32 timeout;
        /* The & forms borrow strings from params; ^a&s allocates only the array, freed below with
           g_free, and @a{sv} takes a reference to hints, dropped below. */
        g_variant_get(params, "(&su&s&s&s^a&s@a{sv}i)", &app_name, &replaces, &icon, &summary,
                      &body, &actions, &hints, &timeout);
        /* A non-zero replaces_id is kept as the id, so an updated notice logs and clicks under its
           old number; after two new notices, one replacing nothing gets 3. */
        guint32 id = replaces ? replaces : ++last_id;
        const char* entry = NULL;
        /* entry stays NULL, logged as "", when the hint is missing or not a string. */
        g_variant_lookup(hints, "desktop-entry", "&s", &entry);
        GString* line = g_string_new("{\"call\":\"Notify\",\"app_name\":");
        json_string(line, app_name);
        g_string_append(line, ",\"summary\":");
        json_string(line, summary);
        g_string_append(line, ",\"body\":");
        json_string(line, body);
        g_string_append(line, ",\"actions\":");
        json_strings(line, actions);
        g_string_append(line, ",\"desktop_entry\":");
        json_string(line, entry ? entry : "");
        g_string_append_printf(line, ",\"id\":%u}", id);
        write_line(line);
        /* Actions come as key and label pairs, so n >= 2 means at least one action and actions[n -
           2] is the last key: for [default, Open, show, Show folder] it clicks show. */
        guint n = actions ? g_strv_length((char**)actions) : 0;
        if (n >= 2) {
            struct Click* c = g_new0(struct Click, 1);
            /* The connection is not referenced; main never releases it, so it stays valid for
               every click. */
            c->bus = bus;
            c->id = id;
            c->key = g_strdup(actions[n - 2]);
            if (click_on_signal)
                held_clicks = g_slist_prepend(held_clicks, c);
            else
                g_timeout_add(500, click, c);
        }
        g_free(actions);
        g_variant_unref(hints);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (strcmp(method, "CloseNotification") == 0) {
        guint32 id;
        g_variant_get(params, "(u)", &id);
        GString* line = g_string_new(NULL);
        g_string_printf(line, "{\"call\":\"CloseNotification\",\"id\":%u}", id);
        write_line(line);
        g_dbus_connection_emit_signal(bus, NULL, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "NotificationClosed",
                                      g_variant_new("(uu)", id, 3u), NULL);
        g_dbus_method_invocation_return_value(invocation, NULL);
    }
}

static void on_file_manager_call(GDBusConnection* bus, const char* sender, const char* path,
                                 const char* interface, const char* method, GVariant* params,
                                 GDBusMethodInvocation* invocation, gpointer data) {
    (void)bus, (void)sender, (void)path, (void)interface, (void)data;
    const char** uris;
    const char* startup;
    /* Both methods take a URI list and a startup id; the startup id is read and not logged. */
    g_variant_get(params, "(^a&s&s)", &uris, &startup);
    GString* line = g_string_new("{\"call\":");
    json_string(line, method);
    g_string_append(line, ",\"uris\":");
    json_strings(line, uris);
    g_string_append_c(line, '}');
    write_line(line);
    g_free(uris);
    g_dbus_method_invocation_return_value(invocation, NULL);
}

/* "ready" is printed once, when the count of owned names reaches the count wanted; names can
   arrive in either order. */
static int names_wanted, names_owned;

static void on_name_acquired(GDBusConnection* bus, const char* name, gpointer data) {
    (void)bus, (void)name, (void)data;
    if (++names_owned == names_wanted) {
        printf("ready\n");
        fflush(stdout);
    }
}

static void on_name_lost(GDBusConnection* bus, const char* name, gpointer data) {
    (void)bus, (void)data;
    fprintf(stderr, "notification_service: cannot own %s\n", name);
    /* With no flags a taken name is not waited for: lost is reported and the service exits with 2,
       also at start. */
    exit(2);
}

static void export(GDBusConnection* bus, const char* xml, const char* path,
                   GDBusInterfaceMethodCallFunc call) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, NULL);
    /* The vtable lives on the stack because registration copies it, and the registered object
       keeps its own reference to the interface info, so node can be dropped below. */
    GDBusInterfaceVTable vtable = {call, NULL, NULL, {0}};
    GError* error = NULL;
    if (!g_dbus_connection_register_object(bus, path, node->interfaces[0], &vtable, NULL, NULL,
                                           &error)) {
        fprintf(stderr, "notification_service: %s\n", error->message);
        exit(2);
    }
    g_dbus_node_info_unref(node);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr,
                "usage: notification_service LOG [--no-file-manager] [--click-on-signal]\n");
        return 2;
    }
    gboolean file_manager = TRUE;
    /* Options after LOG come in any order; an unknown one ends the run with 2. */
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--no-file-manager") == 0) {
            file_manager = FALSE;
        } else if (strcmp(argv[i], "--click-on-signal") == 0) {
            click_on_signal = TRUE;
        } else {
            fprintf(stderr, "notification_service: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    /* Set before joining the bus, so a SIGUSR1 that comes any time after start is queued for the
       main loop instead of killing the process. */
    g_unix_signal_add(SIGUSR1, on_click_signal, NULL);
    log_file = fopen(argv[1], "a");
    if (!log_file) {
        perror(argv[1]);
        return 2;
    }
    GError* error = NULL;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!bus) {
        fprintf(stderr, "notification_service: %s\n", error->message);
        return 2;
    }
    /* Objects are exported before the names are owned, so a client that sees a name finds its
       object already there. */
    export(bus, notifications_xml, "/org/freedesktop/Notifications", on_notifications_call);
    names_wanted = 1;
    if (file_manager) {
        export(bus, file_manager_xml, "/org/freedesktop/FileManager1", on_file_manager_call);
        names_wanted = 2;
    }
    /* On the shared connection each name reports through the same callbacks, which count toward
       "ready". */
    g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                 on_name_acquired, on_name_lost, NULL, NULL);
    if (file_manager)
        g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1",
                                     G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired, on_name_lost,
                                     NULL, NULL);
    /* Runs until killed; every log line is already flushed, so none is lost then. */
    g_main_loop_run(g_main_loop_new(NULL, FALSE));
    return 0;
}
