/* The peer of the startup benchmark: the least a GTK + WebKitGTK program
 * needs to show a page in a window of the shell's size. No menu, no bridge,
 * no website-data folders, no link policy.   usage: minimal_window URL
 *
 * With TOVI_TRACE_START set it marks the same phases as the shell
 * ("tovi start: <phase> <ms since exec>" on stderr), so that the benchmark
 * can set the two starts side by side. The clock is a copy of the shell's
 * (src/base/start_trace.cpp): the peer links nothing of the shell. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static double start_seconds = -1;

static double boot_seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* Field 22 of /proc/self/stat: clock ticks from boot to the exec. */
static double process_start_seconds(void) {
    char line[1024];
    FILE* f = fopen("/proc/self/stat", "r");
    if (!f) return boot_seconds();
    size_t n = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    line[n] = '\0';
    char* at = strrchr(line, ')');
    if (!at) return boot_seconds();
    at += 2;
    for (int field = 3; field < 22 && at; ++field) {
        at = strchr(at, ' ');
        if (at) ++at;
    }
    if (!at) return boot_seconds();
    return strtod(at, NULL) / (double)sysconf(_SC_CLK_TCK);
}

static void mark(const char* phase) {
    if (start_seconds < 0) return;
    fprintf(stderr, "tovi start: %s %.1f ms\n", phase, (boot_seconds() - start_seconds) * 1000.0);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    (void)data;
    if (event == WEBKIT_LOAD_COMMITTED) mark("page-committed");
    if (event == WEBKIT_LOAD_FINISHED) mark("page-loaded");
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const char* trace = getenv("TOVI_TRACE_START");
    if (trace && *trace) start_seconds = process_start_seconds();
    mark("main");
    gtk_init(NULL, NULL);
    mark("gtk");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Minimal");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    if (start_seconds >= 0)
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    mark("load-requested");
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    mark("shown");
    gtk_main();
    return 0;
}
