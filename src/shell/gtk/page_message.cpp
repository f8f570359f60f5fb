// A posted message lives in the program's own JavaScript context, already
// copied out of the page by WebKit. Asking a string for its length costs
// nothing; converting it to UTF-8 copies it all. So a string is converted
// only once its length is known to be small, and a refusal converts no
// more of the command than it shows.

#include "shell/gtk/page_message.h"

#include <glib.h>

#include <optional>

#include "shell/bridge.h"

namespace tovi::shell::gtk {
namespace {

// A property of an object value, or nullptr; the caller unrefs. Messages
// are plain data (structured clones), so reading a property runs no page
// code.
JSCValue* property(JSCValue* object, const char* name) {
    if (!object || !jsc_value_is_object(object)) return nullptr;
    return jsc_value_object_get_property(object, name);
}

struct Value {
    JSCValue* value;
    explicit Value(JSCValue* v) : value(v) {}
    ~Value() {
        if (value) g_object_unref(value);
    }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
};

// The length of a string value in UTF-16 code units; nothing for any other
// value.
std::optional<std::size_t> string_length(JSCValue* value) {
    if (!value || !jsc_value_is_string(value)) return std::nullopt;
    Value length(jsc_value_object_get_property(value, "length"));
    if (!length.value || !jsc_value_is_number(length.value)) return std::nullopt;
    const double n = jsc_value_to_double(length.value);
    if (!(n >= 0)) return std::nullopt;
    return static_cast<std::size_t>(n);
}

// The whole string as UTF-8, NUL bytes included (a string that cannot be
// UTF-8, with a lone surrogate, comes out empty).
std::string utf8(JSCValue* value) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string out(data ? data : "", data ? size : 0);
    g_bytes_unref(bytes);
    return out;
}

// At most the first `units` code units of a string value, as UTF-8.
std::string utf8_prefix(JSCValue* value, std::size_t units) {
    auto length = string_length(value);
    if (!length) return {};
    if (*length <= units) return utf8(value);
    Value head(jsc_value_object_invoke_method(value, "slice", G_TYPE_INT, 0, G_TYPE_INT,
                                              static_cast<int>(units), G_TYPE_NONE));
    if (!head.value || !jsc_value_is_string(head.value)) return {};
    return utf8(head.value);
}

bool has_secret(JSCValue* message, std::string_view secret) {
    Value posted(property(message, "secret"));
    auto length = string_length(posted.value);
    if (!length || *length != secret.size()) return false;
    const std::string text = utf8(posted.value);
    if (text.size() != secret.size()) return false;
    // Every byte is compared, so the time taken says nothing about how much
    // of a guess was right.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        diff |= static_cast<unsigned char>(text[i] ^ secret[i]);
    return diff == 0;
}

}  // namespace

PostedCall read_posted_call(JSCValue* message, std::string_view secret) {
    PostedCall posted;
    Value command(property(message, "command"));
    // One unit more than a refusal shows, so that it knows the name was cut.
    const std::size_t shown_units = shown_command_bytes + 1;
    if (!has_secret(message, secret)) {
        posted.kind = PostedCall::Kind::foreign;
        posted.command = utf8_prefix(command.value, shown_units);
        return posted;
    }

    Value args(property(message, "args"));
    const bool no_args =
        !args.value || jsc_value_is_null(args.value) || jsc_value_is_undefined(args.value);
    const auto command_length = string_length(command.value).value_or(0);
    // Our page script sends the arguments as JSON text; anything else in
    // their place cannot be measured without copying, so it counts as too
    // large.
    const auto args_length = no_args ? std::optional<std::size_t>(0) : string_length(args.value);
    if (!args_length || command_length > max_message_length ||
        *args_length > max_message_length - command_length) {
        posted.kind = PostedCall::Kind::too_large;
        posted.command = utf8_prefix(command.value, shown_units);
        return posted;
    }
    posted.kind = PostedCall::Kind::call;
    posted.command = command.value && jsc_value_is_string(command.value) ? utf8(command.value) : "";
    posted.args_json = no_args ? "{}" : utf8(args.value);
    return posted;
}

}  // namespace tovi::shell::gtk
