// Runs every case of the web-platform-tests URL data files (tests/url/data)
// against our parser. Cases that fail for a known reason outside our code
// are listed with that reason below; a listed case that starts passing fails
// the test so the lists never go stale.

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/url.h"
#include "wpt_data.h"

namespace {

using nlohmann::json;
using tovi::url::Url;

struct KnownFailure {
    const char* input;
    const char* reason;
};

// Keyed by the case's input.
const std::vector<KnownFailure> known_urltestdata_failures = {};
const std::vector<KnownFailure> known_toascii_failures = {};
const std::vector<KnownFailure> known_idna_test_failures = {};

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

// A host case of toascii.json or IdnaTestV2.json, through the whole parser
// as a browser meets it: the host of "https://{input}/x" is the output, and
// a null output means the URL must not parse.
// An empty input has no URL form ("https:///x" has the host "x"); it is not
// run (nullopt).
std::optional<std::string> check_host_case(const json& c) {
    const std::string input = c.at("input").get<std::string>();
    if (input.empty()) return std::nullopt;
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
    std::string error;
    const auto data = tovi::url_data::read_data_file(TOVI_URL_DATA_DIR, name + ".json", error);
    // The data are part of the checkout: missing data is a broken checkout,
    // not a reason to skip.
    if (!data) FAIL() << error;
    std::map<std::string, const char*> expected_failures;
    for (const auto& k : known) expected_failures[k.input] = k.reason;

    int total = 0, passed = 0, not_run = 0;
    for (const auto& c : *data) {
        if (!c.is_object()) continue;  // comments
        const std::string input = c.at("input").get<std::string>();
        const std::optional<std::string> checked = check(c);
        if (!checked) {
            ++not_run;
            continue;
        }
        ++total;
        const std::string& problem = *checked;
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
    std::cout << name << ": " << passed << " of " << total << " cases pass";
    if (not_run > 0) std::cout << " (" << not_run << " without a URL form not run)";
    std::cout << std::endl;
    EXPECT_GT(total, 0);
}

TEST(WptConformance, UrlTestData) {
    run_file("urltestdata", known_urltestdata_failures,
             [](const json& c) { return std::optional<std::string>(check_case(c)); });
}

TEST(WptConformance, ToAscii) {
    run_file("toascii", known_toascii_failures, check_host_case);
}

// Unicode's IDNA conformance cases, as the URL Standard's tests use them
// (cases whose names look like IPv4 addresses are left out upstream).
TEST(WptConformance, IdnaTestV2) {
    run_file("IdnaTestV2", known_idna_test_failures, check_host_case);
}

}  // namespace
