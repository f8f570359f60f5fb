// The opener as shell state, under one rate limit for every caller: the
// link policy passes on whatever new-window request a page makes, and
// WebKit does not say which frame made it, so the limit is what keeps a
// page from opening browser tab after browser tab.

#include <memory>
#include <mutex>
#include <string>

#include "opener/opener.h"
#include "page_limits/rate_limit.h"
#include "shell/opener.h"

namespace tovi::opener {

shell::Component opener_component() {
    return shell::Component{
        std::string(component_name),
        [](const shell::App& app) -> Expected<void, shell::ShellError> {
            struct Limited {
                std::mutex mutex;
                page_limits::RateLimit limit{opening_burst, opening_interval};
            };
            auto limited = std::make_shared<Limited>();
            app.manage(
                shell::Opener{[limited](std::string_view url) -> Expected<void, shell::ShellError> {
                    {
                        std::lock_guard lock(limited->mutex);
                        if (!limited->limit.admit(page_limits::Clock::now()))
                            return unexpected(shell::ShellError{std::string(too_many_message)});
                    }
                    return open_externally(url);
                }});
            return {};
        }};
}

}  // namespace tovi::opener
