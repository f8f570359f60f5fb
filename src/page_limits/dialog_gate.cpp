#include "page_limits/dialog_gate.h"

namespace tovi::page_limits {

// Refuses while a dialog is held, and until the rest has passed since the last close.
bool DialogGate::open(Clock::time_point now) {
    if (open_) return false;
    // With a rest of 5 s and a close at 10 s, an open at 14 s is refused and one at 15 s allowed.
    if (closed_at_ && now - *closed_at_ < rest_) return false;
    open_ = true;
    return true;
}

void DialogGate::closed(Clock::time_point now) {
    if (!open_) return;
    open_ = false;
    closed_at_ = now;
}

}  // namespace tovi::page_limits
