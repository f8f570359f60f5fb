/*
 * Tests guarded<Fn, Fallback>, which calls Fn with the given arguments. If Fn throws, it writes
 * "<name> failed: <reason>; carrying on" to stderr and returns the fallback. Also tests
 * guarded_function_name, which takes the function name out of a template signature string.
 */
#include "shell/callback_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tovi::shell {
namespace {

// Written only by record, so the test can see whether a throwing call changed it.
int seen = 0;

int add(int a, int b) {
    if (a < 0) throw std::runtime_error("negative");
    return a + b;
}
const char* name_of(int code) {
    if (code == 0) throw 42;
    return "named";
}
void record(int value) {
    if (value < 0) throw std::logic_error("not recorded");
    seen = value;
}
// Used as a fallback function. It gets the same arguments as the failed call, so guarded<add,
// settle>(-2, 3) answers -2 * 3 = -6.
int settle(int a, int b) {
    return a * b;
}

TEST(CallbackGuard, PassesThroughAndAnswersTheFallbackAfterAThrow) {
    EXPECT_EQ(guarded<add>(2, 3), 5);
    EXPECT_STREQ(guarded<name_of>(1), "named");
    guarded<record>(7);
    EXPECT_EQ(seen, 7);

    // Only failing calls follow, so the captured text is exactly one line for each of them.
    testing::internal::CaptureStderr();
    EXPECT_EQ(guarded<add>(-1, 3), 0);
    EXPECT_EQ((guarded<add, 9>(-1, 3)), 9);
    EXPECT_EQ((guarded<add, settle>(-2, 3)), -6);
    // With no fallback given, the result is 0 for an int and nullptr for a pointer. A throw that
    // is not a std::exception gets its own wording.
    EXPECT_EQ(guarded<name_of>(0), nullptr);
    guarded<record>(-1);
    const std::string err = testing::internal::GetCapturedStderr();
    // The failed record(-1) left the earlier value in place.
    EXPECT_EQ(seen, 7);
    EXPECT_EQ(err,
              "add failed: negative; carrying on\n"
              "add failed: negative; carrying on\n"
              "add failed: negative; carrying on\n"
              "name_of failed: an exception that is not a std::exception; carrying on\n"
              "record failed: not recorded; carrying on\n");
}

// Covers a signature of the "[with ...; Fn = name; ...]" shape, one where Fn is written inside the
// template arguments as "&...::name", and text with no template arguments, which comes back
// unchanged. In each case the namespace qualifiers are stripped.
TEST(CallbackGuard, NamesTheFunctionInEitherCompilersSignature) {
    struct Case {
        const char* signature;
        const char* name;
    };
    const Case cases[] = {
        {"static R tovi::shell::Guard<Fn, Fallback>::call(Args ...) [with R = int; Args = {int}; "
         "R (* Fn)(Args ...) = tovi::shell::detail::{anonymous}::on_print; auto Fallback = 1]",
         "on_print"},
        {"static R tovi::shell::Guard<Fn, Fallback>::call(Args ...) [with R = void; Args = {}; "
         "R (* Fn)(Args ...) = on_destroy; auto Fallback = tovi::shell::ZeroFallback()]",
         "on_destroy"},
        {"static R tovi::shell::Guard<&(anonymous namespace)::on_print, 1>::call(Args...) "
         "[Fn = &(anonymous namespace)::on_print, Fallback = 1]",
         "on_print"},
        {"no template arguments", "no template arguments"},
    };
    for (const auto& c : cases) EXPECT_EQ(guarded_function_name(c.signature), c.name);
}

}  // namespace
}  // namespace tovi::shell
