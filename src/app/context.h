#pragma once
// The compiled-in context: the immutable data the application is built
// from (configuration record, package information, default icon, access
// policy).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "bridge/access_policy.h"
#include "config/embedded.h"
#include "config/package_info.h"
#include "config/record.h"

namespace tovi::app {

struct Context {
    config::Record record;
    config::PackageInfo package;
    std::span<const std::uint8_t, config::icon_bytes_size> icon = config::default_icon();
    bridge::AccessPolicy access_policy;
};

Expected<Context, std::string> create_context(
    std::string_view record_json, std::string_view package_json,
    std::span<const std::uint8_t, config::icon_bytes_size> icon);

inline constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

// The embedded context, made on a thread of its own with an 8 MiB stack
// (parsing deep JSON recurses). Stops the process with status 101 when the
// thread cannot start or the context cannot be made.
Context create_compiled_context();

}  // namespace tovi::app
