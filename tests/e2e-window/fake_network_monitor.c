/* A network monitor the end-to-end tests steer, as a GIO module.
 *
 * Loaded with GIO_EXTRA_MODULES=<its folder> and chosen with
 * GIO_USE_NETWORK_MONITOR=tovi-test, it takes the network's state from the
 * file named by TOVI_TEST_NETWORK: "up" when the file says so, down
 * otherwise. Each time the file is written it emits network-changed, as the
 * desktop's monitors do when a connection comes or goes (also when nothing
 * changed for the process: NetworkManager's monitor does that too). */

#include <gio/gio.h>
#include <string.h>

#define FAKE_TYPE_MONITOR (fake_monitor_get_type())
G_DECLARE_FINAL_TYPE(FakeMonitor, fake_monitor, FAKE, MONITOR, GObject)

struct _FakeMonitor {
    GObject parent;
    /* File monitor on the TOVI_TEST_NETWORK file; NULL when the variable is unset or the watch
       could not be made, and finalize checks for that. */
    GFileMonitor* watch;
    /* Last state read from the file, compared on each change so that network-available is notified
       only when it flips. */
    gboolean available;
};

/* GObject reserves property id 0, so PROP_0 pushes the real ids to 1 and up; they map onto the
   interface properties overridden in class_init. */
enum { PROP_0, PROP_AVAILABLE, PROP_METERED, PROP_CONNECTIVITY };

/* Declared ahead because the type-defining macro below names them. */
static void fake_monitor_iface_init(GNetworkMonitorInterface* iface);
static void fake_monitor_initable_init(GInitableIface* iface);

/* A network monitor must be initable, so that one that cannot start is
 * passed over; this one always can. */
G_DEFINE_DYNAMIC_TYPE_EXTENDED(FakeMonitor, fake_monitor, G_TYPE_OBJECT, G_TYPE_FLAG_FINAL,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(G_TYPE_INITABLE,
                                                             fake_monitor_initable_init)
                                   G_IMPLEMENT_INTERFACE_DYNAMIC(G_TYPE_NETWORK_MONITOR,
                                                                 fake_monitor_iface_init))

static gboolean fake_monitor_initable(GInitable* initable, GCancellable* cancellable,
                                      GError** error) {
    (void)initable, (void)cancellable, (void)error;
    /* Nothing can fail at start: a missing or unreadable file just reads as down. */
    return TRUE;
}

static void fake_monitor_initable_init(GInitableIface* iface) {
    iface->init = fake_monitor_initable;
}

static gboolean read_available(void) {
    const char* path = g_getenv("TOVI_TEST_NETWORK");
    char* text = NULL;
    /* An unset variable, an unreadable file or any other text gives down; g_strstrip trims blanks
       and the newline in place, and comparing 3 bytes takes in the terminator, so "up\n" counts
       while "upx" does not. */
    gboolean up = path && g_file_get_contents(path, &text, NULL, NULL) &&
                  strncmp(g_strstrip(text), "up", 3) == 0;
    g_free(text);
    return up;
}

static void on_file_changed(GFileMonitor* watch, GFile* file, GFile* other, GFileMonitorEvent event,
                            gpointer data) {
    (void)watch, (void)file, (void)other;
    /* Only events that mark a finished write or a file arriving at the path go on; plain CHANGED
       chunks and deletions are ignored, so a deleted file leaves the state as it was. */
    if (event != G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT && event != G_FILE_MONITOR_EVENT_CREATED &&
        event != G_FILE_MONITOR_EVENT_MOVED_IN && event != G_FILE_MONITOR_EVENT_RENAMED)
        return;
    FakeMonitor* self = data;
    gboolean available = read_available();
    if (available != self->available) {
        self->available = available;
        g_object_notify(G_OBJECT(self), "network-available");
    }
    /* network-changed goes out on every accepted event, even when the state stayed the same, while
       the notify above fires only on a flip. */
    g_signal_emit_by_name(self, "network-changed", available);
}

static void fake_monitor_init(FakeMonitor* self) {
    /* Read before the watch exists, this is the starting state; later writes to the file update
       it. */
    self->available = read_available();
    const char* path = g_getenv("TOVI_TEST_NETWORK");
    /* Without the variable nothing is watched and the monitor stays down. */
    if (!path) return;
    GFile* file = g_file_new_for_path(path);
    /* WATCH_MOVES makes a file renamed onto the path arrive as MOVED_IN or RENAMED, both of which
       on_file_changed accepts, instead of a deletion. */
    self->watch = g_file_monitor_file(file, G_FILE_MONITOR_WATCH_MOVES, NULL, NULL);
    g_object_unref(file);
    if (self->watch) g_signal_connect(self->watch, "changed", G_CALLBACK(on_file_changed), self);
}

static void fake_monitor_finalize(GObject* object) {
    FakeMonitor* self = FAKE_MONITOR(object);
    if (self->watch) {
        /* Handlers go before the reference, so the watch can no longer call on_file_changed with
           this freed monitor even if something else still holds it. */
        g_signal_handlers_disconnect_by_data(self->watch, self);
        g_object_unref(self->watch);
    }
    G_OBJECT_CLASS(fake_monitor_parent_class)->finalize(object);
}

static void fake_monitor_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    FakeMonitor* self = FAKE_MONITOR(object);
    switch (id) {
        case PROP_AVAILABLE:
            g_value_set_boolean(value, self->available);
            break;
        case PROP_METERED:
            /* The network is never reported metered. */
            g_value_set_boolean(value, FALSE);
            break;
        case PROP_CONNECTIVITY:
            /* Connectivity follows the file: FULL when up, LOCAL when down. */
            g_value_set_enum(value, self->available ? G_NETWORK_CONNECTIVITY_FULL
                                                    : G_NETWORK_CONNECTIVITY_LOCAL);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

static gboolean fake_monitor_can_reach(GNetworkMonitor* monitor, GSocketConnectable* where,
                                       GCancellable* cancellable, GError** error) {
    (void)where, (void)cancellable;
    /* The target is ignored: every address is reachable exactly when the file says up. */
    if (FAKE_MONITOR(monitor)->available) return TRUE;
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, "network is down");
    return FALSE;
}

static void fake_monitor_can_reach_async(GNetworkMonitor* monitor, GSocketConnectable* where,
                                         GCancellable* cancellable, GAsyncReadyCallback done,
                                         gpointer data) {
    GTask* task = g_task_new(monitor, cancellable, done, data);
    GError* error = NULL;
    /* The answer is known at once, so the task is finished here; GTask still runs the callback
       from the main loop, and error's ownership passes to the task. */
    if (fake_monitor_can_reach(monitor, where, cancellable, &error))
        g_task_return_boolean(task, TRUE);
    else
        g_task_return_error(task, error);
    /* The task holds itself until its callback has run, so this reference can go. */
    g_object_unref(task);
}

static gboolean fake_monitor_can_reach_finish(GNetworkMonitor* monitor, GAsyncResult* result,
                                              GError** error) {
    (void)monitor;
    return g_task_propagate_boolean(G_TASK(result), error);
}

static void fake_monitor_iface_init(GNetworkMonitorInterface* iface) {
    iface->can_reach = fake_monitor_can_reach;
    iface->can_reach_async = fake_monitor_can_reach_async;
    iface->can_reach_finish = fake_monitor_can_reach_finish;
}

static void fake_monitor_class_init(FakeMonitorClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->finalize = fake_monitor_finalize;
    object_class->get_property = fake_monitor_get_property;
    /* A network monitor must override all three interface properties; their values come from
       get_property. */
    g_object_class_override_property(object_class, PROP_AVAILABLE, "network-available");
    g_object_class_override_property(object_class, PROP_METERED, "network-metered");
    g_object_class_override_property(object_class, PROP_CONNECTIVITY, "connectivity");
}

/* Required by the dynamic type macro; there is nothing to release. */
static void fake_monitor_class_finalize(FakeMonitorClass* klass) {
    (void)klass;
}

G_MODULE_EXPORT void g_io_module_load(GIOModule* module) {
    fake_monitor_register_type(G_TYPE_MODULE(module));
    /* Priority 1000 ranks it above ordinary monitors when none is named;
       GIO_USE_NETWORK_MONITOR=tovi-test picks it by name. */
    g_io_extension_point_implement(G_NETWORK_MONITOR_EXTENSION_POINT_NAME, FAKE_TYPE_MONITOR,
                                   "tovi-test", 1000);
    /* A type registered with the module cannot go away with it. */
    g_type_module_use(G_TYPE_MODULE(module));
}

/* Nothing to undo: the use taken in load keeps the module, and so the type, loaded. */
G_MODULE_EXPORT void g_io_module_unload(GIOModule* module) {
    (void)module;
}
