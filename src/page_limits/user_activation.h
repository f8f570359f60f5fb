#pragma once
// Whether the user has just acted on a window: pressed a mouse button or a
// key in it. The shell's own view of a user gesture, for the requests where
// WebKit does not tell whether one was behind them. Like a browser's
// transient activation it lasts a few seconds, but it belongs to the whole
// window, not to the frame that was clicked.

#include <optional>

#include "page_limits/rate_limit.h"

namespace tovi::page_limits {

class UserActivation {
  public:
    explicit UserActivation(Clock::duration lasts) : lasts_(lasts) {}

    void input(Clock::time_point now) { last_input_ = now; }

    // True from an input until `lasts` after it.
    bool active(Clock::time_point now) const {
        return last_input_ && now >= *last_input_ && now - *last_input_ <= lasts_;
    }

  private:
    Clock::duration lasts_;
    std::optional<Clock::time_point> last_input_;
};

}  // namespace tovi::page_limits
