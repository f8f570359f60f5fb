#include "page_limits/rate_limit.h"

#include <algorithm>

namespace tovi::page_limits {

RateLimit::RateLimit(unsigned burst, Clock::duration interval)
    : interval_(interval), slack_(interval * (std::max(burst, 1u) - 1)) {}

bool RateLimit::admit(Clock::time_point now) {
    // Requests at the steady rate keep `due_` at the clock; a burst pushes it
    // ahead, by one interval a request, until it is `slack_` ahead.
    const Clock::time_point next = std::max(due_, now);
    if (next - now > slack_) return false;
    due_ = next + interval_;
    return true;
}

}  // namespace tovi::page_limits
