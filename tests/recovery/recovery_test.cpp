// The rules of recovery: back-off between retries, a retry at once when
// the network comes back, how many crashes are reloaded, and an offline page that carries no markup
// of its inputs.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "recovery/recovery.h"

namespace tovi::recovery {
namespace {

using namespace std::chrono_literals;

TEST(Recovery, RetriesBackOffToAMinute) {
    std::vector<long> delays;
    for (unsigned attempt : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 40u, 4000000000u})
        delays.push_back(static_cast<long>(retry_delay(attempt).count()));
    EXPECT_EQ(delays, (std::vector<long>{2, 4, 8, 16, 32, 60, 60, 60, 60}));
}

TEST(Recovery, NetworkBackRetriesAtOnceOnlyWhileARetryWaits) {
    // Each step and what it answers: the wait after a failure, or whether
    // the network's report makes the retry now (-1: no answer expected).
    enum class Event { failed, retrying, page_shown, network_up, network_down };
    struct Step {
        Event event;
        long answer;
        const char* why;
    };
    const std::vector<Step> steps = {
        {Event::network_up, 0, "nothing has failed: nothing to retry"},
        {Event::failed, 2, "the first wait"},
        {Event::network_down, 0, "the network going away is no reason to try"},
        {Event::network_up, 1, "the network is back while a retry waits"},
        {Event::retrying, -1, ""},
        {Event::network_up, 0, "the retry is already under way"},
        {Event::failed, 4, "the retry at once failed: the back-off goes on"},
        {Event::retrying, -1, ""},
        {Event::failed, 8, ""},
        {Event::network_up, 1, "back again, a retry waits"},
        {Event::page_shown, -1, ""},
        {Event::network_up, 0, "the page is there: nothing to retry"},
        {Event::failed, 2, "a page showed: the shortest wait again"},
    };
    Retries retries;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        long answer = -1;
        switch (step.event) {
            case Event::failed:
                answer = static_cast<long>(retries.failed().count());
                break;
            case Event::retrying:
                retries.retrying();
                break;
            case Event::page_shown:
                retries.page_shown();
                break;
            case Event::network_up:
                answer = retries.network_changed(true) ? 1 : 0;
                break;
            case Event::network_down:
                answer = retries.network_changed(false) ? 1 : 0;
                break;
        }
        EXPECT_EQ(answer, step.answer) << "step " << i << ": " << step.why;
    }
}

TEST(Recovery, ThreeCrashReloadsInAMinute) {
    CrashReloads reloads(3, 60s);
    const Clock::time_point t0{};
    struct Step {
        Clock::duration at;
        bool admitted;
    };
    const std::vector<Step> steps = {
        {0s, true},   {1s, true},   {2s, true},  // three in a row
        {30s, false}, {59s, false},              // the fourth within the minute is refused
        {60s, true},                             // the first has left the minute
        {61s, true},  {62s, true},  {63s, false},
    };
    for (const Step& step : steps)
        EXPECT_EQ(reloads.admit(t0 + step.at), step.admitted)
            << std::chrono::duration_cast<std::chrono::seconds>(step.at).count() << "s";
}

TEST(Recovery, OfflinePageEscapesWhatItShows) {
    const std::string page =
        offline_page_html("Tovi <b>", "Could not connect: <script>alert(1)</script> & \"more\"",
                          "http://127.0.0.1:9/x?a=1&b=\"><script>");
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("Could not connect: &lt;script&gt;alert(1)&lt;/script&gt; &amp; "
                        "&quot;more&quot;"),
              std::string::npos);
    EXPECT_NE(page.find(R"(href="http://127.0.0.1:9/x?a=1&amp;b=&quot;&gt;&lt;script&gt;")"),
              std::string::npos);
    // Nothing is fetched from anywhere.
    for (const char* outside : {"src=", "url(", "@import", "<link"})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
}

}  // namespace
}  // namespace tovi::recovery
