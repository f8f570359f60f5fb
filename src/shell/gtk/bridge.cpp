// The page bridge on WebKitGTK: a script-message handler with replies, the
// page API injected into the top frame, the access check against the
// committed document, and event delivery to the page's subscriptions.

#include "shell/bridge.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/callback_guard.h"
#include "shell/gtk/core.h"
#include "shell/gtk/native.h"
#include "shell/gtk/page_message.h"

namespace tovi::shell {

namespace {

constexpr const char* handler_name = "tovi";
constexpr const char* view_data_key = "tovi-page-bridge";

// The page API. It runs at document start in the top frame, before any page
// script, so the message poster, Object.defineProperty and friends are
// still the originals when it takes them. The secret lives only in this
// closure; frames, which do not get this script, cannot produce it.
constexpr const char* page_script_template = R"JS((function () {
  'use strict';
  var secret = @SECRET@;
  var channel = window.webkit && window.webkit.messageHandlers &&
                window.webkit.messageHandlers.tovi;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var define = Object.defineProperty, freeze = Object.freeze;
  var stringify = JSON.stringify, reject = Promise.reject.bind(Promise);
  var words = new Uint32Array(4);
  crypto.getRandomValues(words);
  var documentId = Array.prototype.join.call(words, '-');
  var handlers = Object.create(null);
  var nextId = 1;

  // The arguments travel as JSON text: the shell measures a string
  // before it copies anything, which it cannot do with an object.
  function invoke(command, args) {
    var text = null;
    if (args !== undefined && args !== null) {
      try { text = stringify(args); } catch (e) { return reject(String(e)); }
    }
    return post({ secret: secret, command: String(command),
                  args: text === undefined ? null : text })
      .then(function (answer) {
        if (answer && answer.ok === true) return answer.value;
        throw answer ? answer.value : 'no answer';
      });
  }

  function listen(event, handler) {
    var id = nextId++;
    var args = { event: event, id: id, document: documentId };
    handlers[id] = handler;
    return invoke('event_listen', args).then(function () {
      return function unlisten() {
        delete handlers[id];
        return invoke('event_unlisten', args);
      };
    }, function (error) {
      delete handlers[id];
      throw error;
    });
  }

  define(window, '__tovi_deliver', {
    value: function (target, ids, payload) {
      if (target !== documentId) return;
      for (var i = 0; i < ids.length; i++) {
        var handler = handlers[ids[i]];
        if (typeof handler !== 'function') continue;
        try { handler(payload); } catch (e) { setTimeout(function () { throw e; }); }
      }
    }
  });
  define(window, 'tovi', { value: freeze({ invoke: invoke, listen: listen }), enumerable: true });
})();)JS";

struct Subscription {
    std::string event;
    std::string document;  // the page's id for its document
    double id = 0;
};

// Per web view, owned by the web view (freed with it).
struct ViewBridge {
    std::weak_ptr<detail::AppCore> app;
    std::string label;
    std::string secret;
    // The URL of the document that is showing, recorded when it committed.
    std::string document_url;
    std::vector<Subscription> subscriptions;
    AccessCheck check;
};

std::string random_secret() {
    std::random_device device;
    std::string hex;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
        hex += part;
    }
    return hex;
}

// JSON string literal; also a valid JavaScript string literal.
std::string json_quote(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string page_script(const std::string& secret) {
    std::string script = page_script_template;
    script.replace(script.find("@SECRET@"), 8, json_quote(secret));
    return script;
}

// A property of a parsed argument object, or nothing; the caller unrefs.
JSCValue* property(JSCValue* object, const char* name) {
    if (!object || !jsc_value_is_object(object)) return nullptr;
    return jsc_value_object_get_property(object, name);
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
    JSCValue* value = property(object, name);
    std::optional<std::string> out;
    if (value && jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        out = text ? text : "";
        g_free(text);
    }
    if (value) g_object_unref(value);
    return out;
}

std::optional<double> number_property(JSCValue* object, const char* name) {
    JSCValue* value = property(object, name);
    std::optional<double> out;
    if (value && jsc_value_is_number(value)) out = jsc_value_to_double(value);
    if (value) g_object_unref(value);
    return out;
}

// Sends {"ok":..,"value":..} back to the page's promise; the page script
// resolves or rejects with the value.
struct Reply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    Reply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~Reply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    // The answer is parsed once, where it is, and the envelope is built
    // around the parsed value: an answer is never copied into a bigger text
    // to be parsed again.
    void send(bool ok, const std::string& json) {
        JSCValue* value = jsc_value_new_from_json(context, json.c_str());
        if (!value) {
            // The handler gave text that is not JSON: a programming error,
            // but the page still gets an answer rather than a hung promise.
            jsc_context_clear_exception(context);
            ok = false;
            value = jsc_value_new_string(context, "invalid answer from the shell");
        }
        JSCValue* envelope = jsc_value_new_object(context, nullptr, nullptr);
        JSCValue* flag = jsc_value_new_boolean(context, ok);
        jsc_value_object_set_property(envelope, "ok", flag);
        jsc_value_object_set_property(envelope, "value", value);
        webkit_script_message_reply_return_value(reply, envelope);
        g_object_unref(flag);
        g_object_unref(value);
        g_object_unref(envelope);
    }
};

Responder make_responder(const App& app, std::shared_ptr<Reply> reply) {
    std::weak_ptr<detail::AppCore> weak = app.core();
    return Responder([weak, reply](bool ok, std::string json) {
        auto core = weak.lock();
        if (!core) return;
        App owner(core);
        if (owner.on_main_thread()) {
            reply->send(ok, json);
        } else {
            owner.dispatch(
                [reply, ok, json = std::move(json)](const App&) { reply->send(ok, json); });
        }
    });
}

// A page keeps a handful of subscriptions; a page that keeps adding them
// is refused rather than growing the shell without end.
constexpr std::size_t max_subscriptions = 256;
constexpr std::size_t max_document_id = 128;

void answer_subscription(ViewBridge& view, const Invocation& call, JSCContext* context,
                         const Responder& responder) {
    // Parsed here, for the two commands that read their arguments; the text
    // is at most max_message_length long.
    JSCValue* args = jsc_value_new_from_json(context, call.args_json.c_str());
    if (!args) jsc_context_clear_exception(context);
    auto event = string_property(args, "event");
    auto id = number_property(args, "id");
    auto document = string_property(args, "document");
    if (args) g_object_unref(args);
    if (!event || !valid_event_name(*event)) {
        responder.reject(json_quote("invalid event name"));
        return;
    }
    if (!id || !document || document->size() > max_document_id) {
        responder.reject(json_quote("invalid subscription"));
        return;
    }
    auto& subs = view.subscriptions;
    if (call.command == listen_command) {
        if (subs.size() >= max_subscriptions) {
            responder.reject(json_quote("too many subscriptions"));
            return;
        }
        subs.push_back(Subscription{*event, *document, *id});
        responder.resolve("null");
    } else {
        std::erase_if(subs, [&](const Subscription& s) {
            return s.event == *event && s.document == *document && s.id == *id;
        });
        responder.resolve("null");
    }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw,
                    gpointer data) {
    auto& view = *static_cast<ViewBridge*>(data);
    auto core = view.app.lock();
    JSCContext* context = jsc_value_get_context(message);
    auto reply = std::make_shared<Reply>(raw, context);
    if (!core) return TRUE;  // shutting down: the call stays unanswered
    App app(core);
    Responder responder = make_responder(app, reply);

    gtk::PostedCall posted = gtk::read_posted_call(message, view.secret);
    if (posted.kind == gtk::PostedCall::Kind::foreign) {
        // Refused as the access policy refuses, so a frame learns nothing
        // from the difference.
        responder.reject(json_quote(not_allowed_message(posted.command)));
        return TRUE;
    }
    if (posted.kind == gtk::PostedCall::Kind::too_large) {
        responder.reject(json_quote("Command " + shown_command_name(posted.command) +
                                    " refused: the call is larger than the shell takes"));
        return TRUE;
    }

    Invocation call;
    call.command = std::move(posted.command);
    call.args_json = std::move(posted.args_json);
    call.window_label = view.label;
    call.webview_label = view.label;
    call.document_url = view.document_url;

    if (auto decided =
            view.check ? view.check(call)
                       : Expected<void, std::string>(unexpected(not_allowed_message(call.command)));
        !decided) {
        responder.reject(json_quote(decided.error()));
    } else if (call.command == listen_command || call.command == unlisten_command) {
        answer_subscription(view, call, context, responder);
    } else {
        const CommandHandler& handler = app.command_handler();
        if (!handler || !handler(app, call, responder)) {
            responder.reject(json_quote(not_found_message(call.command)));
        }
    }
    return TRUE;
}

void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto& view = *static_cast<ViewBridge*>(data);
    // From here on the new document is the one that posts messages; the old
    // one's subscriptions go with it.
    const char* uri = webkit_web_view_get_uri(web_view);
    view.document_url = uri ? uri : "";
    view.subscriptions.clear();
}

void attach(const Window& window, const AccessCheck& check) {
    WebKitWebView* web_view = gtk::web_view(window);
    WebKitUserContentManager* content = gtk::user_content_manager(window);
    if (!web_view || !content) return;

    auto* view = new ViewBridge;
    view->app = window.core()->app;
    view->label = window.label();
    view->secret = random_secret();
    view->check = check;
    g_object_set_data_full(G_OBJECT(web_view), view_data_key, view,
                           [](gpointer p) { delete static_cast<ViewBridge*>(p); });

    WebKitUserScript* script = webkit_user_script_new(
        page_script(view->secret).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name,
                                                                           nullptr);
    // The content manager belongs to this web view alone, so the view's
    // bridge can ride on the signal's data; it lives as long as the view.
    g_signal_connect(content, "script-message-with-reply-received::tovi",
                     G_CALLBACK(guarded<on_message>), view);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(guarded<on_load_changed>), view);
}

void deliver(const App& app, const std::string& event, const std::string& payload_json) {
    for (const Window& window : app.windows()) {
        WebKitWebView* web_view = gtk::web_view(window);
        if (!web_view) continue;
        auto* view = static_cast<ViewBridge*>(g_object_get_data(G_OBJECT(web_view), view_data_key));
        if (!view) continue;
        // Grouped by the page's document id: only the document that made a
        // subscription may run its handlers.
        std::vector<std::pair<std::string, std::string>> batches;  // document, id list
        for (const Subscription& s : view->subscriptions) {
            if (s.event != event) continue;
            auto it = std::find_if(batches.begin(), batches.end(),
                                   [&](const auto& b) { return b.first == s.document; });
            if (it == batches.end()) {
                batches.emplace_back(s.document, "");
                it = batches.end() - 1;
            }
            char id[32];
            std::snprintf(id, sizeof id, "%.17g", s.id);
            it->second += (it->second.empty() ? "" : ",") + std::string(id);
        }
        for (const auto& [document, ids] : batches) {
            const std::string script = "(function(){var d=window.__tovi_deliver;if(d)d(" +
                                       json_quote(document) + ",[" + ids + "]," + payload_json +
                                       ");})();";
            webkit_web_view_evaluate_javascript(web_view, script.c_str(), -1, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        }
    }
}

}  // namespace

void install_page_bridge(const App& app, AccessCheck check) {
    // The hook lives inside the app, so it holds no App handle of its own.
    app.on_window_created([check](const Window& window) { attach(window, check); });
}

Expected<void, std::string> emit_event(const App& app, std::string_view event,
                                       std::string payload_json) {
    if (!valid_event_name(event)) {
        return unexpected(std::string("invalid event name: ") + std::string(event));
    }
    app.dispatch([name = std::string(event), payload = std::move(payload_json)](const App& a) {
        deliver(a, name, payload);
    });
    return {};
}

}  // namespace tovi::shell
