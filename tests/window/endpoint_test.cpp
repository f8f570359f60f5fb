/*
 * Checks how the Cloud address is chosen and which link schemes may leave the window. The table
 * test gives resolve_endpoint an optional environment value, the argument list and an optional
 * frontendDist URL. Each row expects either the chosen URL's href or the one frontendDist error. A
 * usable variable beats an exact "--dev" anywhere in the arguments, and "--dev" beats
 * frontendDist; an unusable variable falls through as if unset. The variable test sets and clears
 * TOVI_CLOUD_URL in this process, so it changes environment state that anything else reading it in
 * the same run would see.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "window/endpoint.h"
#include "window/link_policy.h"

namespace tovi::window {
namespace {

// Lets rows state a missing frontendDist as nullopt; text the parser rejects becomes nullopt too,
// the same as no frontendDist.
std::optional<url::Url> url_of(const char* text) {
    auto parsed = url::parse(text);
    return parsed ? std::optional<url::Url>(*parsed) : std::nullopt;
}

// Every combination that decides something: the variable (unset, usable,
// unusable), the switch (present, look-alikes, absent) and frontendDist (URL
// or not).
TEST(ResolveEndpoint, PrecedenceMatrix) {
    const auto prod = url_of("https://cloud.tovi.ai/");
    struct Case {
        const char* what;
        std::optional<std::string> env;
        std::vector<std::string> args;
        std::optional<url::Url> dist;
        // A null here marks a row that must fail, and every such row expects the same message,
        // whichever source was missing or unusable.
        const char* expected;  // nullptr: the frontendDist error
    } cases[] = {
        {"nothing but frontendDist", std::nullopt, {"tovi"}, prod, "https://cloud.tovi.ai/"},
        {"env wins over --dev",
         "https://staging.tovi.ai/app",
         {"tovi", "--dev"},
         prod,
         "https://staging.tovi.ai/app"},
        {"env wins over a missing frontendDist",
         "http://127.0.0.1:9000",
         {"tovi"},
         std::nullopt,
         "http://127.0.0.1:9000/"},
        {"env spaces trimmed by the parser",
         "  https://a.example/  ",
         {"tovi"},
         prod,
         "https://a.example/"},
        {"env of another scheme accepted",
         "file:///srv/cloud/index.html",
         {"tovi"},
         prod,
         "file:///srv/cloud/index.html"},
        {"env upper case normalised", "HTTPS://A.EXAMPLE", {"tovi"}, prod, "https://a.example/"},
        {"empty env ignored, --dev", "", {"tovi", "--dev"}, prod, "http://localhost:8888/"},
        {"bare path ignored, --dev",
         "/preferences",
         {"tovi", "--dev"},
         prod,
         "http://localhost:8888/"},
        {"bare path ignored, frontendDist",
         "/preferences",
         {"tovi"},
         prod,
         "https://cloud.tovi.ai/"},
        {"no scheme ignored", "cloud.tovi.ai", {"tovi"}, prod, "https://cloud.tovi.ai/"},
        {"non-UTF-8 env ignored",
         std::string("https://a.example/\xff"),
         {"tovi"},
         prod,
         "https://cloud.tovi.ai/"},
        {"--dev after other arguments, twice",
         std::nullopt,
         {"tovi", "-v", "--dev", "--dev"},
         prod,
         "http://localhost:8888/"},
        {"--dev as the program path counts",
         std::nullopt,
         {"--dev"},
         prod,
         "http://localhost:8888/"},
        {"--dev beside a non-UTF-8 argument",
         std::nullopt,
         {"tovi", "\xc3\x28", "--dev"},
         std::nullopt,
         "http://localhost:8888/"},
        {"--DEV does not match", std::nullopt, {"tovi", "--DEV"}, prod, "https://cloud.tovi.ai/"},
        {"-dev does not match", std::nullopt, {"tovi", "-dev"}, prod, "https://cloud.tovi.ai/"},
        {"--dev=1 does not match",
         std::nullopt,
         {"tovi", "--dev=1"},
         prod,
         "https://cloud.tovi.ai/"},
        {"--dev with trailing space does not match",
         std::nullopt,
         {"tovi", "--dev "},
         prod,
         "https://cloud.tovi.ai/"},
        {"no URL anywhere", std::nullopt, {"tovi"}, std::nullopt, nullptr},
        {"unusable env, no URL", "not a url", {"tovi", "--dev=yes"}, std::nullopt, nullptr},
        {"no arguments at all", std::nullopt, {}, std::nullopt, nullptr},
    };
    // ASSERT stops the whole test at the first row that succeeds or fails the wrong way, so later
    // rows go unchecked until it passes; the EXPECTs let the remaining rows run.
    for (const auto& c : cases) {
        auto got = resolve_endpoint(c.env, c.args, c.dist);
        if (c.expected) {
            // The streamed message is evaluated only when the assertion fails, so error() is read
            // here only when there is no value, and href() below only when there is one.
            ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error();
            EXPECT_EQ(got->href(), c.expected) << c.what;
        } else {
            ASSERT_FALSE(got.has_value()) << c.what << ": got " << got->href();
            EXPECT_EQ(got.error(), "frontendDist must be the URL of the Cloud") << c.what;
        }
    }
}

TEST(ResolveEndpoint, ReadsTheVariableAsRawBytes) {
    ::setenv("TOVI_CLOUD_URL", "https://x.example/\xfe", 1);
    // The reader keeps the 0xfe byte as it is, while the matrix shows resolve_endpoint ignoring
    // such a value later.
    EXPECT_EQ(cloud_url_from_environment(), std::string("https://x.example/\xfe"));
    ::unsetenv("TOVI_CLOUD_URL");
    // An unset variable yields nullopt, which differs from the empty string that the matrix treats
    // as set but unusable.
    EXPECT_EQ(cloud_url_from_environment(), std::nullopt);
}

TEST(LinkPolicy, OpensOnlyWebAndMailSchemes) {
    for (const char* s : {"http", "https", "mailto"}) EXPECT_TRUE(opens_externally(s)) << s;
    // The match is exact and case-sensitive, so "HTTPS" is refused like the empty scheme; of the
    // schemes tried, only http, https and mailto open externally.
    for (const char* s : {"file", "about", "data", "blob", "tel", "javascript", "ftp", "HTTPS", ""})
        EXPECT_FALSE(opens_externally(s)) << s;
}

}  // namespace
}  // namespace tovi::window
