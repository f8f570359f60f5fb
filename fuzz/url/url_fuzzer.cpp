// Feeds arbitrary bytes to the URL parser. Beyond "no crash, no sanitizer
// report" it checks that serialization is stable: the href of a parsed URL
// parses again to the same href, with the same components. The same bytes
// go to domain-to-ASCII as a host, whose result must come out of the
// Unicode path unchanged (its Punycode labels decode to valid labels).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.h"
#include "url/utf8.h"

namespace {

using tovi::url::Url;

const Url* base_for(std::uint8_t selector) {
    static const char* const texts[] = {
        "http://user:pass@example.org:81/foo/bar?q#f",
        "file:///C:/dir/file",
        "sc://h/a/b",
        "about:blank",
    };
    static const Url* bases[4] = {};
    if (selector == 0) return nullptr;
    const std::size_t i = (selector - 1u) % 4;
    if (bases[i] == nullptr) bases[i] = new Url(*tovi::url::parse(texts[i]));
    return bases[i];
}

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& detail) {
    std::fprintf(stderr, "%s\ninput: %.*s\ndetail: %s\n", what, static_cast<int>(input.size()),
                 input.data(), detail.c_str());
    std::abort();
}

// A non-ASCII name goes through mapping, NFC, Punycode and the label checks.
// Put in front of its own result, a non-ASCII label that changes nothing
// else sends the result through them again: every label must pass as it is.
void check_domain_is_stable(std::string_view input) {
    if (tovi::url::is_ascii(input)) return;  // only lowercased, Punycode or not
    const auto ascii = tovi::url::domain_to_ascii(input);
    if (!ascii) return;
    const auto again = tovi::url::domain_to_ascii("\xc3\xa9." + *ascii);  // "é."
    if (!again) fail("domain result fails again", input, *ascii + ": " + again.error().message);
    if (*again != "xn--9ca." + *ascii)
        fail("domain result changes", input, *ascii + " -> " + *again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Url* base = base_for(data[0]);
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    check_domain_is_stable(input);
    const auto url = base ? tovi::url::parse(input, *base) : tovi::url::parse(input);
    if (!url) return 0;

    const auto again = tovi::url::parse(url->href());
    if (!again)
        fail("href does not parse again", input, url->href() + ": " + again.error().message);
    if (again->href() != url->href())
        fail("href is not stable", input, url->href() + " -> " + again->href());
    if (again->scheme() != url->scheme() || again->username() != url->username() ||
        again->password() != url->password() || again->host() != url->host() ||
        again->host_kind() != url->host_kind() || again->port() != url->port() ||
        again->path() != url->path() || again->query() != url->query() ||
        again->fragment() != url->fragment() || again->has_opaque_path() != url->has_opaque_path())
        fail("components differ after reparsing", input, url->href());
    if (auto origin = url->origin()) (void)origin->serialize();
    return 0;
}
