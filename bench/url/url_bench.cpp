// Parses every web-platform-tests URL input with its base, with our parser
// and with libcurl's URL API, and prints how long ours takes relative to
// curl's (below 1.0 means ours is faster). Then the same for host parsing,
// ours against ICU (idna_bench.cpp).
//
//   url_bench [path/to/urltestdata.json]

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "idna_bench.h"
#include "url/url.h"

namespace {

struct Case {
    std::string input;
    std::optional<std::string> base;
};

std::vector<Case> load_cases(const std::string& path) {
    std::vector<Case> cases;
    std::ifstream in(path);
    if (!in) return cases;
    try {
        for (const auto& c : nlohmann::json::parse(in)) {
            if (!c.is_object()) continue;
            Case item{c.at("input").get<std::string>(), std::nullopt};
            if (c.contains("base") && c.at("base").is_string())
                item.base = c.at("base").get<std::string>();
            cases.push_back(std::move(item));
        }
    } catch (const nlohmann::json::exception& e) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
        cases.clear();
    }
    return cases;
}

// One pass over all cases; returns how many parsed, so the work is observable.
std::size_t ours(const std::vector<Case>& cases) {
    std::size_t ok = 0;
    for (const Case& c : cases) {
        if (c.base) {
            const auto base = tovi::url::parse(*c.base);
            if (base) ok += tovi::url::parse(c.input, *base).has_value();
        } else {
            ok += tovi::url::parse(c.input).has_value();
        }
    }
    return ok;
}

std::size_t curls(const std::vector<Case>& cases, CURLU* handle) {
    std::size_t ok = 0;
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME;
    for (const Case& c : cases) {
        if (c.base) {
            if (curl_url_set(handle, CURLUPART_URL, c.base->c_str(), flags) != CURLUE_OK) continue;
        }
        ok += curl_url_set(handle, CURLUPART_URL, c.input.c_str(), flags) == CURLUE_OK;
    }
    return ok;
}

template <class F>
double seconds(F&& pass, int passes, std::size_t& sink) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; ++i) sink += pass();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : TOVI_URL_DATA_DIR "/urltestdata.json";
    const std::vector<Case> cases = load_cases(path);
    if (cases.empty()) {
        std::fprintf(stderr, "no cases read from %s\n", path.c_str());
        return 1;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLU* handle = curl_url();

    // The machine is shared: rounds alternate between the two parsers and
    // the fastest round of each counts, which keeps the ratio steady under
    // other load.
    constexpr int rounds = 40, passes = 10;
    std::size_t sink = 0;
    sink += ours(cases) + curls(cases, handle);  // warm-up
    double t_ours = 1e9, t_curl = 1e9;
    for (int r = 0; r < rounds; ++r) {
        t_ours = std::min(t_ours, seconds([&] { return ours(cases); }, passes, sink));
        t_curl = std::min(t_curl, seconds([&] { return curls(cases, handle); }, passes, sink));
    }

    const double per_case = 1e9 / (static_cast<double>(cases.size()) * passes);
    std::printf("cases: %zu (parsed: ours %zu, curl %zu)\n", cases.size(), ours(cases),
                curls(cases, handle));
    std::printf("ours: %.1f ns per case\n", t_ours * per_case);
    std::printf("curl: %.1f ns per case\n", t_curl * per_case);
    std::printf("ratio ours/curl: %.3f\n", t_ours / t_curl);
    curl_url_cleanup(handle);
    curl_global_cleanup();
    const bool hosts_ran = run_idna_bench(TOVI_URL_DATA_DIR);
    return sink == 0 || !hosts_ran ? 1 : 0;
}
