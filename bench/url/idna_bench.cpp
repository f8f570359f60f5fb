// ICU runs as our URL parser used to call it: the same ASCII fast path,
// uidna_nameToASCII_UTF8 with the URL Standard's options (its hyphen and
// length errors ignored, as ICU cannot turn those checks off), then the
// forbidden code point check. Both sides do the same work on each host.

#include "idna_bench.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/host.h"
#include "url/url.h"
#include "url/utf8.h"
#include "wpt_data.h"

namespace {

// These bits are dropped from info.errors after the conversion. Any other bit that stays set, such
// as a bidi or CONTEXTJ violation, makes icu_domain_to_ascii reject the host.
constexpr std::uint32_t ignored_icu_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// One UTS #46 instance is opened on the first call and kept for the whole run. It is nullptr when
// opening fails, and run_idna_bench checks for that before any timing.
const UIDNA* icu_uts46() {
    static const UIDNA* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

// Returns whether ICU accepts the host and puts its ASCII form in out. Pure ASCII input skips ICU
// and is only lowercased, so "ExAmple.COM" becomes "example.com". Both paths end in the same empty
// and forbidden-code-point checks.
bool icu_domain_to_ascii(std::string_view domain, std::string& out) {
    if (tovi::url::is_ascii(domain)) {
        out.assign(domain);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    } else {
        // Declared outside the repair so that domain, which then views it, stays valid through the
        // ICU call.
        std::string repaired;
        if (!tovi::url::is_valid_utf8(domain)) {
            repaired = tovi::url::replace_invalid_utf8(domain);
            domain = repaired;
        }
        // Keeps domain.size() * 2 + 64 and the int32_t casts below in range for ICU's lengths.
        if (domain.size() > static_cast<std::size_t>(INT_MAX / 4)) return false;
        // The output gets twice the input's size plus 64 bytes, which is 84 for a 10-byte name. If
        // ICU needs more, it reports a buffer overflow, which is a failure, so the host counts as
        // invalid.
        out.assign(domain.size() * 2 + 64, '\0');
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length =
            uidna_nameToASCII_UTF8(icu_uts46(), domain.data(), static_cast<int32_t>(domain.size()),
                                   out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (U_FAILURE(status) || (info.errors & ~ignored_icu_errors) != 0) return false;
        // length is what ICU wrote, and on success it is never more than out.size(), so this
        // resize only trims.
        out.resize(static_cast<std::size_t>(length));
    }
    // An empty result is rejected here, because the empty-label error was ignored above.
    if (out.empty()) return false;
    for (char c : out)
        if (tovi::url::is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return false;
    return true;
}

// The inputs of a WPT host file, the empty one left out (it is no host).
std::vector<std::string> load_hosts(const std::string& data_dir, const std::string& name) {
    std::vector<std::string> hosts;
    std::string error;
    // A read failure is printed and gives an empty list. run_idna_bench gives up only if the other
    // file also gave no hosts.
    const auto data = tovi::url_data::read_data_file(data_dir, name, error);
    if (!data) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return hosts;
    }
    // Entries that are not objects are skipped. A missing or non-string input throws, and then the
    // whole list is cleared so that a partial file is never timed.
    try {
        for (const auto& c : *data)
            if (c.is_object() && !c.at("input").get<std::string>().empty())
                hosts.push_back(c.at("input").get<std::string>());
    } catch (const nlohmann::json::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
        hosts.clear();
    }
    return hosts;
}

// Long names as people write them: labels of one script each, some with
// upper case to map or marks to order and compose, some right-to-left.
std::vector<std::string> long_names() {
    const std::vector<std::string> labels = {
        "Bundesministerium-für-Straßenbahnen-und-Öffentlichen-Nahverkehr",
        "Ελληνική-Δημοκρατία-Υπουργείο-Εσωτερικών",
        "министерство-внутренних-дел-российской-федерации",
        "中华人民共和国国家发展和改革委员会办公厅",
        "東京都千代田区丸の内一丁目九番二号グラントウキョウ",
        "대한민국정부서울청사행정안전부디지털정부혁신실",
        "وزارة-الخارجية-والتعاون-الدولي-المغربية",
        "משרד-החוץ-של-מדינת-ישראל-ירושלים",
        "भारत-सरकार-इलेक्ट्रॉनिकी-और-सूचना-प्रौद्योगिकी-मंत्रालय",
        "กระทรวงการต่างประเทศแห่งราชอาณาจักรไทย",
        "Việt-Nam-Bộ-Ngoại-Giao-Cộng-Hòa-Xã-Hội-Chủ-Nghĩa",
        "ÀÉÎÕÜ-Çà-Vá-Pôr-Aí-Ñandú-Øresund-Ærøskøbing",
    };
    std::vector<std::string> names;
    // Each label gives three names, 36 in all. Each label is paired with the one five places
    // further on, wrapping around, so label 8 goes with label 1.
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::string& a = labels[i];
        const std::string& b = labels[(i + 5) % labels.size()];
        names.push_back(a + "." + b + ".example");
        names.push_back("www." + a + ".com");
        names.push_back(a + "." + a + "." + a + ".net");
    }
    return names;
}

// Runs pass the given number of times in each round and returns the fastest round in seconds. The
// value 1e9 only serves as a start above any real time.
template <class F>
double best_seconds(F&& pass, int rounds, int passes) {
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < passes; ++i) pass();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

std::size_t ours(const std::vector<std::string>& hosts) {
    std::size_t ok = 0;
    // Counts the hosts the parser accepts, so the result feeds sink and the calls cannot be
    // dropped as unused.
    for (const std::string& h : hosts) ok += tovi::url::domain_to_ascii(h).has_value();
    return ok;
}

std::size_t icus(const std::vector<std::string>& hosts) {
    std::size_t ok = 0;
    std::string out;
    for (const std::string& h : hosts) ok += icu_domain_to_ascii(h, out);
    return ok;
}

void compare(const char* what, const std::vector<std::string>& hosts, std::size_t& sink) {
    constexpr int rounds = 40, passes = 10;
    sink += ours(hosts) + icus(hosts);  // warm-up (ICU loads its data on first use)
    double t_ours = 1e9, t_icu = 1e9;
    // Alternating rounds, fastest of each, as the machine is shared.
    for (int r = 0; r < rounds; ++r) {
        // Each call times a single round, so the two converters take turns round by round and each
        // keeps its fastest.
        t_ours = std::min(t_ours, best_seconds([&] { sink += ours(hosts); }, 1, passes));
        t_icu = std::min(t_icu, best_seconds([&] { sink += icus(hosts); }, 1, passes));
    }
    // Turns the seconds for all passes over all hosts into ns per host. For example, 36 hosts and
    // 10 passes give 1e9 / 360, so a best of 0.0036 s prints 10000 ns.
    const double per_host = 1e9 / (static_cast<double>(hosts.size()) * passes);
    std::printf("%s: %zu hosts (valid: ours %zu, ICU %zu)\n", what, hosts.size(), ours(hosts),
                icus(hosts));
    std::printf("  ours: %.1f ns per host\n", t_ours * per_host);
    std::printf("  ICU:  %.1f ns per host\n", t_icu * per_host);
    std::printf("  ratio ours/ICU: %.3f\n", t_ours / t_icu);
}

}  // namespace

bool run_idna_bench(const std::string& data_dir) {
    std::vector<std::string> wpt = load_hosts(data_dir, "toascii.json");
    const std::vector<std::string> idna = load_hosts(data_dir, "IdnaTestV2.json");
    wpt.insert(wpt.end(), idna.begin(), idna.end());
    if (wpt.empty() || icu_uts46() == nullptr) {
        std::fprintf(stderr, "no hosts read from %s, or no ICU\n", data_dir.c_str());
        return false;
    }
    std::size_t sink = 0;
    compare("WPT hosts (toascii, IdnaTestV2)", wpt, sink);
    compare("long international names", long_names(), sink);
    // sink is nonzero as soon as either side accepted any host in any pass.
    return sink != 0;
}
