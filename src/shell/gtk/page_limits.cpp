// What the page of a window can start besides navigating, and the rules
// that keep a page (or a frame inside it) from doing it behind the user's
// back. What WebKitGTK tells about each request decides the rule:
//
//   request                        which frame          user gesture
//   new window (window.open,       no                   yes
//     target=_blank)
//   response turned into a         yes: top document    no
//     download (attachment)          or a frame
//   <a download>, blob downloads   no                   yes, but not that it
//                                                         is a download
//   download-started               no                   no
//   print (window.print)           no                   no
//   script messages                no (the bridge's     no
//                                    secret tells)
//
// So a frame's response that would be saved needs the user to have just
// clicked or typed in the window (UserActivation: WebKit does not say
// whether a gesture led to a response); the top document keeps saving as
// it did. New windows go to the window's handler and the opener's rate
// limit; every download to the app's download limit (downloads.cpp); the
// print dialog to the app's print gate.

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "downloads/content_disposition.h"
#include "shell/callback_guard.h"
#include "shell/gtk/core.h"

namespace tovi::shell::detail {
namespace {

gboolean on_input(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WindowCore*>(data)->activation.input(page_limits::Clock::now());
    return FALSE;  // the page gets the event as before
}

bool is_attachment_response(WebKitResponsePolicyDecision* decision) {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers =
        response ? webkit_uri_response_get_http_headers(response) : nullptr;
    if (!headers) return false;
    const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
    return disposition && downloads::is_attachment(disposition);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* window = static_cast<WindowCore*>(data);
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        // A file the top document is sent to that the web view cannot show
        // is saved instead of dropped; attachments WebKit saves by itself.
        if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    // A frame's response: WebKit would save an attachment (and drop a type
    // it cannot show). Saving waits for the user.
    if (is_attachment_response(response) && !window->activation.active(page_limits::Clock::now())) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// After on_decide_policy threw: a response nobody has judged is not taken.
gboolean refuse_on_failure(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType,
                           gpointer) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_print_closed(gpointer data, GObject*) {
    auto* app = static_cast<std::weak_ptr<AppCore>*>(data);
    if (auto core = app->lock()) core->print_gate.closed(page_limits::Clock::now());
    delete app;
}

// WebKit runs the print dialog after this handler, and lets the print
// operation go once the dialog is closed and any printing is done: that is
// when the gate opens again. TRUE answers the request with nothing.
gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
    auto app = static_cast<WindowCore*>(data)->app.lock();
    if (!app || !app->print_gate.open(page_limits::Clock::now())) return TRUE;
    g_object_weak_ref(G_OBJECT(operation), guarded<on_print_closed>,
                      new std::weak_ptr<AppCore>(app));
    return FALSE;
}

}  // namespace

void guard_page_requests(WindowCore& window) {
    GtkWidget* view = GTK_WIDGET(window.web_view);
    // Before WebKit's own handlers, which take the events for the page.
    g_signal_connect(view, "button-press-event", G_CALLBACK(guarded<on_input>), &window);
    g_signal_connect(view, "key-press-event", G_CALLBACK(guarded<on_input>), &window);
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK((guarded<on_decide_policy, refuse_on_failure>)), &window);
    g_signal_connect(view, "print", G_CALLBACK((guarded<on_print, TRUE>)), &window);
}

}  // namespace tovi::shell::detail
