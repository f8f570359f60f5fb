#include "updates/watcher/cycle_summary.h"

#include <algorithm>

#include "base/utf8.h"
#include "net/proxy_route.h"

namespace tovi::updates {
namespace {

// A run of base64 characters with a stretch longer than this between two
// '/' is a key or a signature (a key id is 16 hex digits; a signature line
// is 100 base64 characters). Paths and URLs, whose names between slashes
// are short words, stay as they are.
constexpr std::size_t kLongestKeptRun = 24;
constexpr std::size_t kShownOfRun = 8;

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

bool ends_token(char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '`' || c == '<' ||
           c == '>';
}

// Each "scheme://..." token without its user information.
std::string without_user_information(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t sep = text.find("://", i);
        if (sep == std::string_view::npos) break;
        std::size_t begin = sep;
        while (begin > i && !ends_token(text[begin - 1])) --begin;
        std::size_t end = sep + 3;
        while (end < text.size() && !ends_token(text[end])) ++end;
        out.append(text.substr(i, begin - i));
        out += net::without_credentials(text.substr(begin, end - begin));
        i = end;
    }
    out.append(text.substr(i));
    return out;
}

std::string without_long_base64(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_base64_char(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_base64_char(text[end])) ++end;
        const std::string_view run = text.substr(i, end - i);
        std::size_t longest = 0, piece = 0;
        for (char c : run) {
            piece = c == '/' ? 0 : piece + 1;
            longest = std::max(longest, piece);
        }
        if (longest > kLongestKeptRun) {
            out.append(run.substr(0, kShownOfRun));
            out += "…";
        } else {
            out.append(run);
        }
        i = end;
    }
    return out;
}

}  // namespace

std::string scrubbed_detail(std::string_view text, std::size_t max_bytes) {
    std::string s = without_long_base64(without_user_information(text));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    if (s.size() > max_bytes) {
        // Back to the start of a UTF-8 sequence, so the cut makes no U+FFFD.
        std::size_t cut = max_bytes;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        s.resize(cut);
        s += "…";
    }
    return replace_invalid_utf8(s);
}

std::string cycle_summary(const CycleReport& report) {
    std::string line = std::string("update check: ") + describe(report.outcome);
    if (!report.version.empty()) line += " (" + scrubbed_detail(report.version, 80) + ")";
    if (!report.detail.empty()) line += ": " + scrubbed_detail(report.detail);
    return line;
}

}  // namespace tovi::updates
