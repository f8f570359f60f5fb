// Endpoint templating, the bundle path, Content-Length reading and body bounds.

#include <gtest/gtest.h>

#include "updates/release/body_limit.h"
#include "updates/release/check.h"

namespace {

using tovi::updates::CheckContext;
using tovi::updates::parse_version;

// Only `target` is set here, yet the expected URLs also hold x86_64 and app, so arch and bundle
// type are filled in without being set on this context. Each known placeholder is replaced
// wherever it appears, in the query and in repeats too, with the `+` of a version encoded as %2B;
// an unknown placeholder keeps its braces, percent-encoded.
TEST(EndpointTemplate, ReplacesEncodedAndPlainPlaceholders) {
    CheckContext ctx;
    ctx.target = "darwin";
    struct Case {
        const char* endpoint;
        const char* running;
        const char* expected;
    };
    const Case cases[] = {
        {"https://r.example/{{target}}/{{arch}}/{{current_version}}?v={{current_version}}&t={{"
         "bundle_type}}",
         "1.0.0+5", "https://r.example/darwin/x86_64/1.0.0%2B5?v=1.0.0%2B5&t=app"},
        {"https://r.example/releases/latest.json", "0.8.0",
         "https://r.example/releases/latest.json"},
        {"https://r.example/{{current_version}}/{{current_version}}", "0.8.0-rc.1+b.2",
         "https://r.example/0.8.0-rc.1%2Bb.2/0.8.0-rc.1%2Bb.2"},
        // Not a placeholder: left alone.
        {"https://r.example/{{version}}", "0.8.0", "https://r.example/%7B%7Bversion%7D%7D"},
    };
    for (const auto& c : cases) {
        auto endpoint = tovi::url::parse(c.endpoint);
        ASSERT_TRUE(endpoint) << c.endpoint;
        auto running = parse_version(c.running);
        ASSERT_TRUE(running);
        EXPECT_EQ(tovi::updates::template_endpoint(endpoint->href(), *running, ctx), c.expected)
            << c.endpoint;
    }
}

// A folder path holding Contents/MacOS gives the folder three levels above the executable, so
// /x/Contents/MacOS/bin/tovi gives /x/Contents; any other path gives the executable's own folder.
// "/" and "" have no such folder and are refused.
TEST(BundlePath, MacBundlesAndPlainFolders) {
    struct Case {
        const char* exe;
        const char* bundle;  // nullptr: refused
    };
    const Case cases[] = {
        {"/Applications/Tovi.app/Contents/MacOS/tovi", "/Applications/Tovi.app"},
        {"/opt/tovi/tovi", "/opt/tovi"},
        {"/tovi", "/"},
        {"/Contents/MacOS/tovi", "/"},
        // Anywhere in the folder's path counts.
        {"/x/Contents/MacOS/bin/tovi", "/x/Contents"},
        {"/", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto bundle = tovi::updates::bundle_path_for(c.exe);
        if (c.bundle == nullptr) {
            ASSERT_FALSE(bundle) << c.exe;
            EXPECT_EQ(bundle.error().message, "Failed to determine updater package extract path.");
        } else {
            ASSERT_TRUE(bundle) << c.exe;
            EXPECT_EQ(bundle->string(), c.bundle) << c.exe;
        }
    }
}

// Only an optional single leading + followed by ASCII digits is read. Whitespace, a minus sign, a
// hex prefix, trailing text or a second + make the whole value unreadable, not partly read.
TEST(ContentLength, OnlyPlainUnsignedNumbersCount) {
    using tovi::updates::parse_content_length;
    EXPECT_EQ(parse_content_length("0"), 0u);
    EXPECT_EQ(parse_content_length("1048576"), 1048576u);
    EXPECT_EQ(parse_content_length("+42"), 42u);
    // 18446744073709551615 is 2^64 − 1; one more, in the list below, overflows and is refused.
    EXPECT_EQ(parse_content_length("18446744073709551615"), UINT64_MAX);
    for (const char* bad :
         {"", "+", "-1", "12a", "1 2", " 12", "0x10", "++1", "18446744073709551616", "\xd9\xa1"}) {
        EXPECT_FALSE(parse_content_length(bad)) << bad;
    }
}

TEST(TargetKeys, TargetArchAndBundleTypeThenTargetArch) {
    CheckContext ctx;
    ctx.target = "darwin";
    // The more specific key, the one with the bundle type, comes first.
    EXPECT_EQ(tovi::updates::target_keys(ctx),
              (std::vector<std::string>{"darwin-x86_64-app", "darwin-x86_64"}));
}

}  // namespace

// An announced length may reach the bound but not pass it, and so may what was received plus the
// next chunk.
TEST(BodyBound, RefusedAsSoonAsTheAnnouncedOrReceivedBytesPassIt) {
    using tovi::updates::announced_length_fits;
    using tovi::updates::chunk_fits;
    constexpr std::uint64_t mib = 1 << 20;
    struct Announced {
        std::optional<std::uint64_t> length;
        bool fits;
    };
    const Announced announced[] = {
        {std::nullopt, true},  // nothing announced: the received bytes decide
        {0, true},
        {mib, true},
        {mib + 1, false},
        {UINT64_MAX, false},
    };
    for (const auto& a : announced) {
        EXPECT_EQ(announced_length_fits(a.length, mib), a.fits) << a.length.value_or(0);
    }

    struct Received {
        std::uint64_t received;
        std::size_t chunk;
        bool fits;
    };
    // Where size_t is 64 bits, mib + SIZE_MAX taken modulo 2^64 is mib − 1, which is under the
    // bound, so a plain sum would let that chunk through.
    const Received received[] = {
        {0, 16384, true},
        {mib - 16384, 16384, true},  // ends exactly at the bound
        {mib - 16384, 16385, false},
        {mib, 0, true},
        {mib, 1, false},
        // Sums that would wrap around are refused, not wrapped.
        {mib, SIZE_MAX, false},
        {UINT64_MAX, 1, false},
    };
    for (const auto& r : received) {
        EXPECT_EQ(chunk_fits(r.received, r.chunk, mib), r.fits) << r.received << " + " << r.chunk;
    }
}

// The largest unit that divides the value exactly is used. 1536 KiB is 1.5 MiB, so it stays in
// KiB; 1000 is no multiple of 1024, so it stays in bytes; and 1 takes the singular "byte".
TEST(BodyBound, SizesInMessages) {
    using tovi::updates::describe_size;
    EXPECT_EQ(describe_size(1 << 20), "1 MiB");
    EXPECT_EQ(describe_size(256u << 20), "256 MiB");
    EXPECT_EQ(describe_size(64 << 10), "64 KiB");
    EXPECT_EQ(describe_size(1536u << 10), "1536 KiB");
    EXPECT_EQ(describe_size(1000), "1000 bytes");
    EXPECT_EQ(describe_size(1), "1 byte");
}
