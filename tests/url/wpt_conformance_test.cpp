// Runs every case of the web-platform-tests URL data files (tests/url/data)
// against our parser. Cases that fail for a known reason outside our code
// are listed with that reason below; a listed case that starts passing fails
// the test so the lists never go stale.

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/url.h"

namespace {

using nlohmann::json;
using tovi::url::Url;

// A Unicode version as major * 100 + minor: 1501 is 15.1.
int unicode_version_of_icu() {
    UVersionInfo v;
    u_getUnicodeVersion(v);
    return v[0] * 100 + v[1];
}

struct KnownFailure {
    const char* input;
    const char* reason;
    // The case is expected to fail only while ICU's Unicode tables are older
    // than this version; 0 means always.
    int fixed_from_unicode = 0;
};

// Keyed by the case's input.
const std::vector<KnownFailure> known_urltestdata_failures = {};
// Domain to ASCII is ICU's UTS #46 with the IDNA mapping table of its Unicode
// version (Debian 12's ICU 72 has Unicode 15.0). Unicode 15.1 dropped the
// exceptions kept for IDNA 2003: default-ignorable code points are ignored,
// and U+04C0, U+2183, U+2F868 are mapped instead of disallowed, U+1E9E to
// U+00DF instead of "ss". ICU returns these results itself (DISALLOWED, or
// "ss" without an error); neither our error mask nor our ASCII path touches
// them, so an ICU with Unicode 15.1 tables passes them.
constexpr int unicode_15_1 = 1501;
const std::vector<KnownFailure> known_toascii_failures = {
    {"look\u180eout.net", "U+180E is ignored from Unicode 15.1; older tables disallow it",
     unicode_15_1},
    {"look\u206bout.net", "U+206B is ignored from Unicode 15.1; older tables disallow it",
     unicode_15_1},
    {"\u04c0.com", "U+04C0 maps to U+04CF from Unicode 15.1; older tables disallow it",
     unicode_15_1},
    {"\U0002f868.com", "U+2F868 maps to U+36FC from Unicode 15.1; older tables disallow it",
     unicode_15_1},
    {"\u2183.com", "U+2183 maps to U+2184 from Unicode 15.1; older tables disallow it",
     unicode_15_1},
    {"\u1e9e.com", "U+1E9E maps to U+00DF from Unicode 15.1; older tables map it to \"ss\"",
     unicode_15_1},
    {"\u1e9e.foo.com", "U+1E9E maps to U+00DF from Unicode 15.1; older tables map it to \"ss\"",
     unicode_15_1},
};

std::optional<json> load(const std::string& name) {
    const std::filesystem::path path = std::filesystem::path(TOVI_URL_DATA_DIR) / name;
    std::ifstream in(path);
    if (!in) return std::nullopt;
    try {
        return json::parse(in);
    } catch (const json::exception& e) {
        ADD_FAILURE() << path << ": " << e.what();
        return std::nullopt;
    }
}

std::string search_of(const Url& u) {
    auto q = u.query();
    return q && !q->empty() ? "?" + std::string(*q) : "";
}
std::string hash_of(const Url& u) {
    auto f = u.fragment();
    return f && !f->empty() ? "#" + std::string(*f) : "";
}
std::string port_of(const Url& u) {
    return u.port() ? std::to_string(*u.port()) : "";
}
std::string host_with_port_of(const Url& u) {
    return std::string(u.host()) + (u.port() ? ":" + port_of(u) : "");
}
std::string origin_of(const Url& u) {
    auto o = u.origin();
    return o ? o->serialize() : "null";
}

// Compares one urltestdata case; returns a description of every mismatch.
std::string check_case(const json& c) {
    const std::string input = c.at("input").get<std::string>();
    const bool must_fail = c.value("failure", false);
    std::optional<tovi::Expected<Url, tovi::url::ParseError>> base;
    if (c.contains("base") && !c.at("base").is_null()) {
        base.emplace(tovi::url::parse(c.at("base").get<std::string>()));
        if (!*base) return must_fail ? "" : "base does not parse";
    }
    const auto result = base ? tovi::url::parse(input, **base) : tovi::url::parse(input);
    if (must_fail) return result ? "parsed as " + result->href() + " but must fail" : "";
    if (!result) return "failed: " + result.error().message;

    std::ostringstream diff;
    auto expect = [&](const char* key, const std::string& actual) {
        if (!c.contains(key)) return;
        const std::string wanted = c.at(key).get<std::string>();
        if (wanted != actual) diff << key << " is '" << actual << "', want '" << wanted << "'; ";
    };
    const Url& u = *result;
    expect("href", u.href());
    expect("protocol", std::string(u.scheme()) + ":");
    expect("username", std::string(u.username()));
    expect("password", std::string(u.password()));
    expect("host", host_with_port_of(u));
    expect("hostname", std::string(u.host()));
    expect("port", port_of(u));
    expect("pathname", std::string(u.path()));
    expect("search", search_of(u));
    expect("hash", hash_of(u));
    expect("origin", origin_of(u));
    // A serialized URL must read back as itself.
    if (auto again = tovi::url::parse(u.href()); !again || again->href() != u.href())
        diff << "href does not round-trip; ";
    return diff.str();
}

std::string check_toascii_case(const json& c) {
    const std::string input = c.at("input").get<std::string>();
    const auto result = tovi::url::parse("https://" + input + "/x");
    if (c.at("output").is_null())
        return result ? "parsed host as " + std::string(result->host()) : "";
    const std::string wanted = c.at("output").get<std::string>();
    if (!result) return "failed: " + result.error().message;
    if (result->host() != wanted) return "host is '" + std::string(result->host()) + "'";
    return "";
}

template <class Check>
void run_file(const std::string& name, const std::vector<KnownFailure>& known, Check check) {
    const auto data = load(name + ".json");
    // The data are part of the checkout: missing data is a broken checkout,
    // not a reason to skip.
    if (!data) FAIL() << TOVI_URL_DATA_DIR << "/" << name << ".json cannot be read";
    const int unicode = unicode_version_of_icu();
    std::map<std::string, const char*> expected_failures;
    for (const auto& k : known)
        if (k.fixed_from_unicode == 0 || unicode < k.fixed_from_unicode)
            expected_failures[k.input] = k.reason;

    int total = 0, passed = 0;
    for (const auto& c : *data) {
        if (!c.is_object()) continue;  // comments
        ++total;
        const std::string input = c.at("input").get<std::string>();
        const std::string problem = check(c);
        const auto known_it = expected_failures.find(input);
        if (problem.empty()) {
            ++passed;
            if (known_it != expected_failures.end())
                ADD_FAILURE() << name << ": '" << input
                              << "' passes now; remove it from the expected failures";
        } else if (known_it == expected_failures.end()) {
            ADD_FAILURE() << name << ": '" << input << "'"
                          << (c.contains("base") && !c["base"].is_null()
                                  ? " against '" + c["base"].get<std::string>() + "'"
                                  : "")
                          << ": " << problem;
        }
    }
    std::cout << name << ": " << passed << " of " << total << " cases pass" << std::endl;
    EXPECT_GT(total, 0);
}

TEST(WptConformance, UrlTestData) {
    run_file("urltestdata", known_urltestdata_failures, check_case);
}

TEST(WptConformance, ToAscii) {
    run_file("toascii", known_toascii_failures, check_toascii_case);
}

}  // namespace
