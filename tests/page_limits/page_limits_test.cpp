// The limits on what a page can start by itself: the rate limit for
// openings and downloads, the print dialog's gate, and how long a click
// counts as the user's.

#include <gtest/gtest.h>

#include <vector>

#include "page_limits/dialog_gate.h"
#include "page_limits/rate_limit.h"
#include "page_limits/user_activation.h"

namespace tovi::page_limits {
namespace {

using std::chrono::milliseconds;

const Clock::time_point start = Clock::time_point{} + std::chrono::hours(100);

Clock::time_point at(int ms) {
    return start + milliseconds(ms);
}

TEST(RateLimit, BurstThenSteadyRate) {
    struct Case {
        const char* what;
        unsigned burst;
        int interval_ms;
        std::vector<int> requests_ms;
        std::vector<bool> admitted;
    } cases[] = {
        {"a burst at once", 4, 500, {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 0, 0}},
        {"refill after the burst",
         4,
         500,
         {0, 0, 0, 0, 0, 499, 500, 501, 1000},
         {1, 1, 1, 1, 0, 0, 1, 0, 1}},
        {"steady rate never limited", 2, 500, {0, 500, 1000, 1500, 2000}, {1, 1, 1, 1, 1}},
        {"a pause refills the burst",
         3,
         500,
         {0, 0, 0, 0, 5000, 5000, 5000, 5000},
         {1, 1, 1, 0, 1, 1, 1, 0}},
        {"a burst of one", 1, 1000, {0, 10, 999, 1000}, {1, 0, 0, 1}},
        {"a burst of zero counts as one", 0, 1000, {0, 10}, {1, 0}},
        // Refused requests use up nothing: hammering does not push the
        // next admission further away.
        {"refusals cost nothing", 2, 1000, {0, 0, 1, 2, 3, 4, 5, 1000}, {1, 1, 0, 0, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        RateLimit limit(c.burst, milliseconds(c.interval_ms));
        std::vector<bool> got;
        for (int t : c.requests_ms) got.push_back(limit.admit(at(t)));
        EXPECT_EQ(got, c.admitted) << c.what;
    }
}

TEST(DialogGate, OneAtATimeAndARestAfterEach) {
    DialogGate gate(milliseconds(3000));
    EXPECT_TRUE(gate.open(at(0)));
    EXPECT_TRUE(gate.is_open());
    EXPECT_FALSE(gate.open(at(100))) << "a second dialog while one is open";
    EXPECT_FALSE(gate.open(at(60000))) << "however long the first stays open";
    gate.closed(at(60000));
    EXPECT_FALSE(gate.is_open());
    EXPECT_FALSE(gate.open(at(60000)));
    EXPECT_FALSE(gate.open(at(62999)));
    EXPECT_TRUE(gate.open(at(63000)));
    // A close without an open dialog (a stray callback) changes nothing.
    gate.closed(at(64000));
    gate.closed(at(70000));
    EXPECT_FALSE(gate.open(at(66999)));
    EXPECT_TRUE(gate.open(at(67000)));
}

TEST(UserActivation, LastsFromTheLastInput) {
    UserActivation activation(milliseconds(5000));
    EXPECT_FALSE(activation.active(at(0))) << "no input yet";
    activation.input(at(1000));
    EXPECT_TRUE(activation.active(at(1000)));
    EXPECT_TRUE(activation.active(at(6000)));
    EXPECT_FALSE(activation.active(at(6001)));
    EXPECT_FALSE(activation.active(at(999))) << "not before the input";
    activation.input(at(10000));
    EXPECT_TRUE(activation.active(at(14000)));
}

}  // namespace
}  // namespace tovi::page_limits
