/*
 * Wraps an access policy as the shell's per-call check. The policy moves into shared immutable
 * storage owned by the returned closure, and each call is judged by decide, with a refusal passed
 * back as its message.
 */
#include "bridge/page_access.h"

#include <memory>

namespace tovi::bridge {

shell::AccessCheck access_check(AccessPolicy policy) {
    auto shared = std::make_shared<const AccessPolicy>(std::move(policy));
    return [shared](const shell::Invocation& call) -> Expected<void, std::string> {
        auto decided = decide(
            *shared, Call{call.command, call.window_label, call.webview_label, call.document_url});
        if (!decided) return tovi::unexpected(std::move(decided.error().message));
        return {};
    };
}

}  // namespace tovi::bridge
