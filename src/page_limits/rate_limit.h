#pragma once
// How often a page may make the shell act on its own: open an address
// outside, start a download. The time is passed in, so the rule is checked
// without a clock.

#include <chrono>

namespace tovi::page_limits {

using Clock = std::chrono::steady_clock;

// At most `burst` requests at once (at least one), then one more per
// `interval`; a request that is refused uses up nothing.
class RateLimit {
  public:
    RateLimit(unsigned burst, Clock::duration interval);

    // Whether a request at `now` may go ahead (and then it counts).
    bool admit(Clock::time_point now);

  private:
    Clock::duration interval_;
    Clock::duration slack_;  // how far ahead of `now` the schedule may run
    // When the next request would be due if requests came at the steady
    // rate; the burst is the slack allowed before it.
    Clock::time_point due_{};
};

}  // namespace tovi::page_limits
