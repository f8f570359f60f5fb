#pragma once
// The page bridge: how a page in a window calls the program and hears its
// events. Backend in shell/gtk/bridge.cpp.
//
// Every page of a window gets, in its top frame only, the object
//
//   window.tovi.invoke(command, args?)  -> Promise: resolves with the JSON
//                                          answer, rejects with the error
//                                          (a string for our commands)
//   window.tovi.listen(event, handler)  -> Promise: resolves with a function
//                                          that unsubscribes; handler gets
//                                          the event's payload object
//
// listen and unsubscribing are bridge calls themselves (the commands named
// below), so the access check decides them like any command. Subscriptions
// belong to the document: a navigation drops them, and an event reaches only
// subscriptions that exist when it is delivered.
//
// Calls are accepted from the top-level document only. WebKit does not say
// which frame posted a message, so the script injected into the top frame
// carries a per-web-view secret in a closure and sends it with every call;
// a call without it (a frame reaching the raw message handler) is refused
// with the access check's own "not allowed by ACL" text. The document URL
// handed to the access check is the one recorded when the current document
// committed, not the address a navigation in progress is heading to.
//
// Any frame can post anything, so a message is read in this order, and
// nothing is copied before its size is known: the secret (a string of its
// exact length, compared in constant time), then the length of the command
// and of the arguments (JSON text made by the page script), which together
// may not exceed max_message_length; only then are they copied. A refusal
// never echoes what the page sent beyond shown_command_name(). Command
// names are compared whole: "pending_update\0x" is a name of its own.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "shell/invoke.h"

namespace tovi::shell {

class App;

// Subscribe: args {"event": "<name>", "id": <number>} (the page's own id
// for the subscription). Unsubscribe: the same arguments.
inline constexpr std::string_view listen_command = "event_listen";
inline constexpr std::string_view unlisten_command = "event_unlisten";

// Decides one call before anything handles it: nothing, or the refusal text
// that the page receives as a JSON string.
using AccessCheck = std::function<Expected<void, std::string>(const Invocation& call)>;

// Adds the bridge to every window built from now on. Permitted calls other
// than listen/unlisten go to App::command_handler(); when it does not know
// the command the call is rejected with "Command <name> not found".
void install_page_bridge(const App& app, AccessCheck check);

// Event names: non-empty, of letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

// The most a call may carry: command name and arguments together, in
// UTF-16 code units as the page's strings count them (1 MiB of ASCII).
inline constexpr std::size_t max_message_length = std::size_t{1} << 20;

// How much of a command name a refusal shows.
inline constexpr std::size_t shown_command_bytes = 48;

// The command as refusals name it: at most its first shown_command_bytes
// bytes, each byte outside printable ASCII (and the backslash) written as
// \xNN, and "..." after a name that was cut. The text is ASCII, whatever
// the page sent.
std::string shown_command_name(std::string_view command);

// "Command <name> not allowed by ACL" and "Command <name> not found", the
// name as shown_command_name() renders it.
std::string not_allowed_message(std::string_view command);
std::string not_found_message(std::string_view command);

// Delivers `payload_json` (a JSON value) under `event` to the current
// subscriptions of every page. Any thread; delivery happens on the main
// thread. A name that is not valid is an error and nothing is sent.
Expected<void, std::string> emit_event(const App& app, std::string_view event,
                                       std::string payload_json);

}  // namespace tovi::shell
