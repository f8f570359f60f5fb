// Text fields are spell-checked in the user's languages, with the system's
// dictionaries (hunspell's and aspell's, through Enchant).
//
// Loading the dictionaries maps Enchant's providers and their word lists
// into this process: about 15 MB, and time on the start's path, for a
// window that may never be typed into. So checking is turned on when a
// page first focuses something editable, before the first key reaches it.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/callback_guard.h"
#include "shell/gtk/core.h"
#include "spelling/spelling.h"

namespace tovi::shell::detail {
namespace {

constexpr const char* editing_world = "tovi-editing";

// Runs in a script world of its own, in every frame: the page can neither
// see the handler nor remove the listener, and focus events reach every
// world. One message per document at most.
constexpr const char* editing_script = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.tovi_editing;
  if (!channel) return;
  function editable(node) {
    if (!node) return false;
    if (node.isContentEditable) return true;
    return node.localName === 'input' || node.localName === 'textarea';
  }
  function focused(event) {
    if (!editable(event.target)) return;
    window.removeEventListener('focusin', focused, true);
    channel.postMessage(null);
  }
  window.addEventListener('focusin', focused, true);
})();)JS";

struct EditingWatch {
    std::weak_ptr<AppCore> app;
};

// Any frame may send this, a foreign one too: all it can do is turn
// spell-checking on, which the user would get on their first field anyway.
void on_script_message_received(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    auto app = static_cast<EditingWatch*>(data)->app.lock();
    if (!app || app->spelling_on || !app->web_context) return;
    app->spelling_on = true;
    check_spelling(app->web_context);
}

}  // namespace

void check_spelling(WebKitWebContext* context) {
    std::vector<std::string> names;
    for (const char* const* name = g_get_language_names(); name && *name; ++name)
        names.emplace_back(*name);
    std::vector<const char*> languages;
    const std::vector<std::string> chosen = spelling::spelling_languages(names);
    for (const std::string& language : chosen) languages.push_back(language.c_str());
    languages.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    webkit_web_context_set_spell_checking_languages(context, languages.data());
}

void check_spelling_when_editing(WindowCore& window, WebKitUserContentManager* content) {
    auto app = window.app.lock();
    if (!app || app->spelling_on) return;
    WebKitUserScript* script = webkit_user_script_new_for_world(
        editing_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, editing_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_in_world(content, "tovi_editing",
                                                                         editing_world);
    g_signal_connect_data(
        content, "script-message-received::tovi_editing",
        G_CALLBACK(guarded<on_script_message_received>), new EditingWatch{app},
        [](gpointer p, GClosure*) { delete static_cast<EditingWatch*>(p); }, GConnectFlags{});
}

}  // namespace tovi::shell::detail
