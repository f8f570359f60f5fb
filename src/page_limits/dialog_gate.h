#pragma once
// Modal dialogs a page can open by script (the print dialog): one at a
// time, and none again until a rest has passed since the last one closed,
// so a page cannot hold the window under a dialog that comes straight back.

#include <optional>

#include "page_limits/rate_limit.h"

namespace tovi::page_limits {

class DialogGate {
  public:
    explicit DialogGate(Clock::duration rest) : rest_(rest) {}

    // Whether a dialog may open at `now`; if so the gate is held until
    // closed() is called.
    bool open(Clock::time_point now);
    void closed(Clock::time_point now);

    bool is_open() const { return open_; }

  private:
    Clock::duration rest_;
    bool open_ = false;
    std::optional<Clock::time_point> closed_at_;
};

}  // namespace tovi::page_limits
