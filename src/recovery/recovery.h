#pragma once
// What the window does when its page cannot be shown: the offline page it
// shows instead, how long it waits before trying again, and how often a
// crashed web process is simply reloaded. Times are passed in, so the rules
// are checked without a clock.
//
// The room of recovery; shell/gtk/recovery.cpp carries it out on the web
// view. It may use base/ only.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace tovi::recovery {

using Clock = std::chrono::steady_clock;

// The wait before retry number `attempt` (0 first) of a page that failed to
// load: 2 s, doubling, at most a minute.
std::chrono::seconds retry_delay(unsigned attempt);

// The retries of a page that failed to load: the wait after each failure
// (retry_delay, from the shortest again once a page has shown), and a retry
// at once when the network monitor reports the network there while one is
// waiting, rather than after the rest of its wait.
class Retries {
  public:
    // A load failed and the offline page shows: the wait before trying again.
    std::chrono::seconds failed();
    // The waiting retry is made now (its wait is over, or it goes at once).
    void retrying() { waiting_ = false; }
    // A page of the network committed: nothing waits any more.
    void page_shown();
    // The network monitor's report: true when the waiting retry should go now.
    bool network_changed(bool available) const { return available && waiting_; }

  private:
    unsigned attempt_ = 0;
    bool waiting_ = false;
};

// A crashed web process is reloaded at most `limit` times within `period`;
// after that the window shows the offline page instead of crashing on.
class CrashReloads {
  public:
    CrashReloads(std::size_t limit, Clock::duration period) : limit_(limit), period_(period) {}
    // Whether the crash at `now` may be answered with a reload (then it counts).
    bool admit(Clock::time_point now);

  private:
    std::size_t limit_;
    Clock::duration period_;
    std::deque<Clock::time_point> recent_;
};

// A complete HTML document with nothing outside it (no scripts, images or
// fonts from anywhere): the app's name, why the page is not there, the
// address it is trying again and a Retry button that goes there. Every text
// is escaped.
std::string offline_page_html(std::string_view app_name, std::string_view reason,
                              std::string_view address);

}  // namespace tovi::recovery
