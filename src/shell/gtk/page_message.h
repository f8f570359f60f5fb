#pragma once
// Reading what a page posted to the bridge's message handler. Any frame can
// post anything there, so the reading is bounded: the secret first, then
// the sizes, and only then any copy (see the notes in shell/bridge.h).

#include <jsc/jsc.h>

#include <string>
#include <string_view>

namespace tovi::shell::gtk {

struct PostedCall {
    enum class Kind {
        foreign,    // without the secret: a frame, or anything but our page script
        too_large,  // command and arguments over max_message_length
        call,       // a call to decide and answer
    };
    Kind kind = Kind::foreign;
    // For a call, the whole name, NUL bytes and all. Otherwise only as much
    // as a refusal shows, copied from a slice of the page's string.
    std::string command;
    std::string args_json;  // a call's arguments: JSON text, "{}" when none were given
};

// `message` is the value the page posted; `secret` the web view's own.
PostedCall read_posted_call(JSCValue* message, std::string_view secret);

}  // namespace tovi::shell::gtk
