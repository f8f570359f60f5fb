/*
 * Computes the waits between load retries, caps crash reloads within a sliding period, and builds
 * the escaped offline page. Retries counts attempts until page_shown() resets them. failed() marks
 * a retry as waiting so that a network change can send it early, and retrying() clears that mark.
 */
#include "recovery/recovery.h"

#include <algorithm>

#include "text/markup.h"

namespace tovi::recovery {
namespace {

constexpr std::chrono::seconds first_retry{2};
constexpr std::chrono::seconds longest_retry{60};

}  // namespace

std::chrono::seconds retry_delay(unsigned attempt) {
    // Returning early keeps the shift from overflowing on large attempt numbers.
    if (attempt >= 6) return longest_retry;
    // Attempt 0 gives 2 s, attempt 3 gives 16 s, and attempt 5 gives 64 s, capped to 60 s.
    return std::min(longest_retry, first_retry * (1 << attempt));
}

std::chrono::seconds Retries::failed() {
    waiting_ = true;
    // The counter is incremented after use, so the first failure waits for attempt 0, which is 2
    // s.
    return retry_delay(attempt_++);
}

void Retries::page_shown() {
    waiting_ = false;
    attempt_ = 0;
}

bool CrashReloads::admit(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= period_) recent_.pop_front();
    // A refused crash is not recorded, so refusals never lengthen the block.
    if (recent_.size() >= limit_) return false;
    recent_.push_back(now);
    return true;
}

std::string offline_page_html(std::string_view app_name, std::string_view reason,
                              std::string_view address) {
    const std::string name = text::escape_markup(app_name, text::Quotes::escaped);
    // Quotes are escaped as well because the address goes into an href attribute.
    const std::string href = text::escape_markup(address, text::Quotes::escaped);
    // default-src 'none' blocks every load, and only the inline style is allowed.
    return R"(<!doctype html><html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<title>)" + name +
           R"( is offline</title>
<style>
html,body{height:100%;margin:0}
body{display:flex;align-items:center;justify-content:center;background:#f6f7f9;color:#1d2430;
font:15px/1.5 system-ui,-apple-system,"Segoe UI",Cantarell,sans-serif}
main{max-width:30em;padding:2em;text-align:center}
h1{font-size:1.4em;font-weight:600;margin:0 0 .5em}
p{margin:.4em 0;color:#4a5568}
.reason{font-size:.9em;color:#718096;word-break:break-word}
a.retry{display:inline-block;margin-top:1.2em;padding:.55em 1.6em;border-radius:6px;
background:#2f6fed;color:#fff;text-decoration:none;font-weight:600}
a.retry:focus,a.retry:hover{background:#2459c4}
</style></head><body><main>
<h1>)" + name +
           R"( cannot reach the cloud</h1>
<p>It tries again by itself, and as soon as the network comes back.</p>
<p class="reason" id="reason">)" +
           text::escape_markup(reason, text::Quotes::escaped) + R"(</p>
<a class="retry" id="retry" href=")" +
           href + R"(">Retry</a>
</main></body></html>
)";
}

}  // namespace tovi::recovery
