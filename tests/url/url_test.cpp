// The parts of the API the web-platform-tests data do not reach: host kinds,
// origins, opaque paths, absent versus empty components, and hostile input.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "domain_cases.h"
#include "support/test_names.h"
#include "url/url.h"

namespace {

using tovi::url::HostKind;
using tovi::url::parse;

struct ShapeCase {
    const char* input;
    HostKind host_kind;
    const char* host;
    bool opaque_path;
    bool special;
    const char* origin;  // nullptr for an opaque origin
};

class UrlShape : public testing::TestWithParam<ShapeCase> {};

// ASSERT_TRUE on the parse stops a row before any accessor runs on a failed result, so every input
// in the table must be a valid absolute URL.
TEST_P(UrlShape, ReportsHostKindPathKindAndOrigin) {
    const ShapeCase& c = GetParam();
    const auto url = parse(c.input);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->host_kind(), c.host_kind);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->has_opaque_path(), c.opaque_path);
    EXPECT_EQ(url->is_special(), c.special);
    const auto origin = url->origin();
    if (c.origin == nullptr) {
        EXPECT_FALSE(origin) << origin->serialize();
    } else {
        ASSERT_TRUE(origin);
        EXPECT_EQ(origin->serialize(), c.origin);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlShape,
    testing::Values(
        ShapeCase{"https://Example.COM:8443/a?b#c", HostKind::domain, "example.com", false, true,
                  "https://example.com:8443"},
        ShapeCase{"https://example.com:443/", HostKind::domain, "example.com", false, true,
                  "https://example.com"},
        ShapeCase{"http://0x7f.1/", HostKind::ipv4, "127.0.0.1", false, true, "http://127.0.0.1"},
        ShapeCase{"ws://[0:0::1]:81/", HostKind::ipv6, "[::1]", false, true, "ws://[::1]:81"},
        ShapeCase{"foo://Host.Name/x", HostKind::opaque, "Host.Name", false, false, nullptr},
        ShapeCase{"foo:///x", HostKind::empty, "", false, false, nullptr},
        ShapeCase{"file://localhost/C:/x", HostKind::empty, "", false, true, nullptr},
        ShapeCase{"file://server/share", HostKind::domain, "server", false, true, nullptr},
        ShapeCase{"sc:/a/b", HostKind::none, "", false, false, nullptr},
        ShapeCase{"mailto:someone@example.com", HostKind::none, "", true, false, nullptr},
        ShapeCase{"data:text/plain,hi", HostKind::none, "", true, false, nullptr},
        ShapeCase{"blob:https://a.example:8080/uuid", HostKind::none, "", true, false,
                  "https://a.example:8080"},
        ShapeCase{"blob:file:///uuid", HostKind::none, "", true, false, nullptr}),
    [](const testing::TestParamInfo<ShapeCase>& shape) {
        return tovi::testing::test_name(shape.param.input);
    });

// Query and fragment are optional views: nullopt when the URL has no '?' or '#', and an empty view
// when the delimiter is there with nothing after it, which href must keep.
TEST(UrlComponents, AbsentAndEmptyQueryAndFragmentDiffer) {
    const auto bare = parse("https://a.example/p");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->query(), std::nullopt);
    EXPECT_EQ(bare->fragment(), std::nullopt);

    const auto empty = parse("https://a.example/p?#");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->query(), std::optional<std::string_view>(""));
    EXPECT_EQ(empty->fragment(), std::optional<std::string_view>(""));
    EXPECT_EQ(empty->href(), "https://a.example/p?#");
}

TEST(UrlComponents, UserinfoAndPortAreSplitOut) {
    // Only the first ':' of the userinfo splits username from password, so the second one stays in
    // the password and is percent-encoded as %3A, while the already encoded %20 in the username is
    // left as written.
    const auto url = parse("ftp://us%20er:p:w@h.example:2121/dir/file.txt?x=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "ftp");
    EXPECT_EQ(url->username(), "us%20er");
    EXPECT_EQ(url->password(), "p%3Aw");
    EXPECT_EQ(url->host(), "h.example");
    EXPECT_EQ(url->port(), std::optional<std::uint16_t>(2121));
    EXPECT_EQ(url->path(), "/dir/file.txt");
    EXPECT_EQ(url->query(), std::optional<std::string_view>("x=1"));
    EXPECT_EQ(url->fragment(), std::optional<std::string_view>("top"));
}

// How navigation resolves menu paths against the cloud endpoint.
TEST(UrlResolution, AbsolutePathReplacesPathQueryAndFragmentOfTheBase) {
    const auto cloud = parse("https://user@cloud.example:8443/app/?tab=1#frag");
    ASSERT_TRUE(cloud);
    // Resolving an absolute path keeps the base's scheme, userinfo, host and port but drops its
    // query and fragment.
    const auto resolved = parse("/preferences", *cloud);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->href(), "https://user@cloud.example:8443/preferences");

    const auto mail = parse("mailto:team@example.com");
    ASSERT_TRUE(mail);
    // A mailto URL has an opaque path, so neither a path nor a relative reference can be resolved
    // against it; only a fragment-only reference succeeds, replacing the base's fragment.
    EXPECT_FALSE(parse("/preferences", *mail));
    EXPECT_FALSE(parse("relative", *mail));
    const auto fragment_only = parse("#x", *mail);
    ASSERT_TRUE(fragment_only);
    EXPECT_EQ(fragment_only->href(), "mailto:team@example.com#x");
}

TEST(UrlBadInput, InvalidUtf8BecomesReplacementCharacterOrFailsInHosts) {
    // Invalid UTF-8 in a path does not fail the parse: it becomes U+FFFD, percent-encoded as
    // %EF%BF%BD, while the valid '(' between the bad sequences is kept.
    const auto path = parse(std::string("https://a.example/\xff\xc3(\xed\xa0\x80"));
    ASSERT_TRUE(path);
    EXPECT_EQ(path->path(), "/%EF%BF%BD%EF%BF%BD(%EF%BF%BD%EF%BF%BD%EF%BF%BD");

    // In a special host the same kind of bytes fail, whether raw or reached by percent-decoding,
    // whereas an opaque host is percent-encoded like a path.
    EXPECT_FALSE(parse(std::string("https://a\xff.example/")));
    EXPECT_FALSE(parse("https://a%ff.example/"));  // decodes to invalid UTF-8
    const auto opaque = parse(std::string("foo://a\xff/"));
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->host(), "a%EF%BF%BD");
}

TEST(UrlBadInput, NulBytesAreEncodedInPathsAndForbiddenInHosts) {
    // The explicit length is needed because the std::string constructor taking only a const char*
    // would stop at the first embedded NUL.
    const auto url = parse(std::string("https://a.example/x\0y?q\0#f\0g", 28));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "https://a.example/x%00y?q%00#f%00g");
    // Leading and trailing NULs are C0 controls and trimmed like spaces.
    const auto trimmed = parse(std::string("\0https://a.example/\0", 21));
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->href(), "https://a.example/");
    // A NUL inside a host fails for the special https host and for the opaque foo host alike.
    EXPECT_FALSE(parse(std::string("https://a\0b/", 12)));
    EXPECT_FALSE(parse(std::string("foo://a\0b/", 10)));
    // A lone NUL trims to an empty input, which has no scheme and so fails.
    EXPECT_FALSE(parse(std::string("\0", 1)));
}

TEST(UrlBadInput, HugeInputsParseOrFailWithoutCrashing) {
    // 4 << 20 is 4194304 bytes of path; the expected path size adds one for the leading slash.
    const std::string long_path = "https://a.example/" + std::string(4 << 20, 'x');
    const auto url = parse(long_path);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path().size(), (4u << 20) + 1);

    // A hundred thousand 9s overflow the 16-bit port, but the same run of zeros before 8 does not,
    // since only the value counts.
    EXPECT_FALSE(parse("https://a.example:" + std::string(100000, '9') + "/"));
    const auto zero_port = parse("https://a.example:" + std::string(100000, '0') + "8/");
    ASSERT_TRUE(zero_port);
    EXPECT_EQ(zero_port->port(), std::optional<std::uint16_t>(8));

    // A megabyte of '@' with nothing after it leaves no host and fails; adding h gives a host
    // after the last '@', so it parses.
    EXPECT_FALSE(parse("https://" + std::string(1 << 20, '@') + "/"));
    EXPECT_TRUE(parse("https://" + std::string(1 << 20, '@') + "h/"));
    EXPECT_TRUE(parse("foo:" + std::string(1 << 20, '/')));
    EXPECT_TRUE(parse("https://a.example/" + std::string(1 << 18, '.') + "/../"));
    EXPECT_FALSE(parse("http://[" + std::string(1 << 20, ':') + "]/"));
    EXPECT_FALSE(parse("https://" + std::string(1 << 20, '\xe4') + "/"));
}

TEST(DomainToAscii, LowercasesMapsAndRejects) {
    // Each row pairs a domain with its expected ASCII form; a non-ASCII label comes out as
    // Punycode behind the xn-- prefix.
    const tovi::url_cases::DomainCase cases[] = {
        {"EXAMPLE.com", "example.com"},
        {"B\xc3\xbc"
         "cher.de",
         "xn--bcher-kva.de"},
        {"xn--a", "xn--a"},  // ASCII input is only lowercased
        {"a b", nullptr},
        {"a%b", nullptr},
        {"\xef\xbf\xbd.com", nullptr},
        {"\xff.com", nullptr},
        {"\xc2\xad", nullptr},  // maps to nothing at all
    };
    tovi::url_cases::expect_domains(cases);
}

TEST(DefaultPort, KnowsTheSpecialSchemes) {
    // default_port matches the scheme text exactly: file and unknown schemes have no default.
    EXPECT_EQ(tovi::url::default_port("http"), std::optional<std::uint16_t>(80));
    EXPECT_EQ(tovi::url::default_port("https"), std::optional<std::uint16_t>(443));
    EXPECT_EQ(tovi::url::default_port("ws"), std::optional<std::uint16_t>(80));
    EXPECT_EQ(tovi::url::default_port("wss"), std::optional<std::uint16_t>(443));
    EXPECT_EQ(tovi::url::default_port("ftp"), std::optional<std::uint16_t>(21));
    EXPECT_EQ(tovi::url::default_port("file"), std::nullopt);
    EXPECT_EQ(tovi::url::default_port("HTTP"), std::nullopt);  // schemes arrive lower-cased
    EXPECT_EQ(tovi::url::default_port("gopher"), std::nullopt);
}

}  // namespace
