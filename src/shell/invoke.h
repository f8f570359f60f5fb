#pragma once
// Page-to-process calls as the command handler sees them.
//
// Extension point for the page bridge: the bridge's shell side (a script-
// message handler with replies installed on every web view through
// App::on_window_created, see shell/gtk/native.h) builds an Invocation for
// each call, asks the access policy, and hands permitted calls to
// App::command_handler(); when that answers false the bridge rejects the
// call as not found. Payloads travel as JSON text so this layer needs no
// JSON library.

#include <functional>
#include <memory>
#include <string>

namespace tovi::shell {

class App;

struct Invocation {
    std::string command;
    std::string args_json;      // "{}" when the page passed nothing
    std::string window_label;   // the calling window
    std::string webview_label;  // the calling web view (same as the window's)
    std::string document_url;   // what the calling web view really shows
};

// Answers one call exactly once: resolve with a JSON value, or reject with
// a JSON value (errors are JSON strings). Copies share the call; answers
// after the first are ignored. A call never answered stays pending in the
// page (install_update relaunches instead of answering).
class Responder {
  public:
    using Send = std::function<void(bool ok, std::string json)>;
    explicit Responder(Send send);

    void resolve(std::string json) const;
    void reject(std::string json) const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Returns whether it knows the command. A handler that returns true owns the
// answer (through the responder, now or later, or never).
using CommandHandler =
    std::function<bool(const App& app, const Invocation& call, const Responder& responder)>;

}  // namespace tovi::shell
