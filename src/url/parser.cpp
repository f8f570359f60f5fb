// The basic URL parser: a state machine over the input's UTF-8 bytes, with
// states named after the URL Standard's. Every state reads one byte at
// `pointer` (or end of input) and may step the pointer back to hand the
// same byte to the next state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/host.h"
#include "url/percent_encode.h"
#include "url/scheme.h"
#include "url/url.h"
#include "url/utf8.h"

namespace tovi::url {

// The URL record while it is built; UrlBuilder turns it into a Url.
struct UrlRecord {
    // Always lower case: the scheme state lowercases each byte, and relative and file states copy
    // the base's scheme or set "file".
    std::string scheme;
    std::string username;
    std::string password;
    HostKind host_kind = HostKind::none;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;  // opaque path, or "/seg1/seg2" (one '/' per segment)
    // When set, path holds the text after the scheme as written, for example "x@y" for
    // "mailto:x@y", and dot segments are never resolved in it.
    bool opaque_path = false;
    // Set only together with scheme, through Parser::set_scheme.
    bool special = false;
    // nullopt means no '?' at all; an empty string means a bare "?", which build still writes. The
    // query states call emplace() to start a new one.
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// Serializes a finished record into the Url's href_ and records where each component starts and
// ends in that string.
class UrlBuilder {
  public:
    static Url build(const UrlRecord& r) {
        Url url;
        std::string& out = url.href_;
        // The extra 16 bytes cover the fixed separators ":", "//", ":", "@", ":", "/.", "?" and
        // "#" plus up to five port digits, 15 in all.
        out.reserve(r.scheme.size() + r.username.size() + r.password.size() + r.host.size() +
                    r.path.size() + (r.query ? r.query->size() : 0) +
                    (r.fragment ? r.fragment->size() : 0) + 16);
        out += r.scheme;
        url.scheme_end_ = out.size();
        out += ':';
        // Without an authority the four userinfo offsets all sit just past ':', so username and
        // password read back as empty ranges.
        url.username_begin_ = url.username_end_ = url.password_begin_ = url.password_end_ =
            out.size();
        if (r.host_kind != HostKind::none) {
            out += "//";
            url.username_begin_ = out.size();
            out += r.username;
            // Password offsets start equal to username_end_, so a URL with a username but no
            // password still gets an empty password range.
            url.username_end_ = url.password_begin_ = url.password_end_ = out.size();
            if (!r.password.empty()) {
                out += ':';
                url.password_begin_ = out.size();
                out += r.password;
                url.password_end_ = out.size();
            }
            if (!r.username.empty() || !r.password.empty()) out += '@';
        }
        // Set even with no host, where it gives an empty range right after ':'.
        url.host_begin_ = out.size();
        out += r.host;
        url.host_end_ = out.size();
        // The ':' and digits are not recorded as offsets; the port is kept as a value in port_
        // instead.
        if (r.port) {
            out += ':';
            out += std::to_string(*r.port);
        }
        // A hostless path starting with "//" would read back as a host.
        if (r.host_kind == HostKind::none && !r.opaque_path && r.path.size() > 1 &&
            r.path[0] == '/' && r.path[1] == '/')
            out += "/.";
        // Taken after the "/." is added, so the path read back is still "//x" while href is
        // "web+demo:/.//x".
        url.path_begin_ = out.size();
        out += r.path;
        url.path_end_ = out.size();
        if (r.query) {
            // query_begin_ and fragment_begin_ point at the '?' and '#' themselves, not at the
            // first byte after them.
            url.query_begin_ = out.size();
            out += '?';
            out += *r.query;
        }
        if (r.fragment) {
            url.fragment_begin_ = out.size();
            out += '#';
            out += *r.fragment;
        }
        url.port_ = r.port;
        url.host_kind_ = r.host_kind;
        url.opaque_path_ = r.opaque_path;
        url.special_ = r.special;
        return url;
    }
};

namespace {

// at() returns input bytes as 0–255, so -1 can never be mistaken for a byte.
constexpr int eof = -1;

// Each state is handled once per byte in Parser::run; a state hands the same byte to the next one
// by stepping pointer_ back.
enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,  // also the hostname state: they differ only when a setter overrides the state
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// OR-ing 0x20 folds an upper-case letter onto lower case: 'G' (0x47) becomes 'g' (0x67). '@' and
// '[' turn into '`' and '{', which fall outside the range, and eof stays -1.
bool is_ascii_alpha(int c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_scheme_code_point(int c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}
// Only A–Z change; digits, '+', '-' and '.' pass through unchanged.
char to_lower(int c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

// Covers every byte up to and including space, not just the tab and newline bytes that the loop
// body drops.
bool is_c0_control_or_space(unsigned char c) {
    return c <= 0x20;
}
bool is_tab_or_newline(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

// "C:" or "C|"
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only `a` is folded, so `lower` must already be lower case: "%2E" matches "%2e".
bool equals_ignore_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_lower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
    return true;
}
// Path bytes are percent-encoded before this test, so encoded dots must be recognized as well as
// plain ones.
bool is_single_dot_segment(std::string_view s) {
    return s == "." || equals_ignore_case(s, "%2e");
}
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
           equals_ignore_case(s, "%2e%2e");
}

// First path segment of a serialized list path ("/C:/x" gives "C:").
std::string_view first_segment(std::string_view path) {
    // An empty path gives an empty view, which is never a drive letter.
    if (path.empty()) return {};
    // The path is assumed to start with '/'. "/C:" has no later slash, so find returns npos and
    // the whole "C:" is returned.
    path.remove_prefix(1);
    return path.substr(0, path.find('/'));
}

// Position of the first byte at or after `from` that ends a component: one
// of `delimiters`, or '\\' too when `backslash` is set; s.size() if none.
std::size_t find_delimiter(std::string_view s, std::size_t from, std::string_view delimiters,
                           bool backslash) {
    for (std::size_t i = from; i < s.size(); ++i) {
        const char c = s[i];
        if ((backslash && c == '\\') || delimiters.find(c) != std::string_view::npos) return i;
    }
    return s.size();
}

// Holds all parse state in members. The two parse overloads build a new Parser for each call and
// call run once.
class Parser {
  public:
    // Neither the input nor base is owned. base may be null, and both must outlive run.
    Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}

    Expected<Url, ParseError> run();

  private:
    Expected<Url, ParseError> fail(const char* message) { return unexpected(ParseError{message}); }
    // Returns eof for a negative index too, which can occur while a state steps back from position
    // 0.
    int at(std::ptrdiff_t i) const {
        return i >= 0 && static_cast<std::size_t>(i) < in_.size()
                   ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)])
                   : eof;
    }
    // The bytes after the current one, or empty once the pointer is at or past the last byte.
    std::string_view remaining() const {
        const auto next = static_cast<std::size_t>(pointer_ + 1);
        return next < in_.size() ? in_.substr(next) : std::string_view{};
    }
    // Unlike remaining(), this includes the byte at pointer_.
    std::string_view from_pointer() const {
        const auto here = static_cast<std::size_t>(pointer_);
        return here < in_.size() ? in_.substr(here) : std::string_view{};
    }
    bool is_special() const { return url_.special; }
    // special is computed before the move; swapping the two lines would test a moved-from string.
    void set_scheme(std::string scheme) {
        url_.special = is_special_scheme(scheme);
        url_.scheme = std::move(scheme);
    }
    // Called only from states that are reached with a non-null base_, since no_scheme fails
    // without a base.
    void copy_base_authority() {
        url_.username = base_->username();
        url_.password = base_->password();
        url_.host_kind = base_->host_kind();
        url_.host = base_->host();
        url_.port = base_->port();
    }
    // A present but empty base query stays present, so a trailing "?" on the base is kept.
    void copy_base_query() {
        if (auto q = base_->query())
            url_.query = std::string(*q);
        else
            url_.query.reset();
    }
    // A file path made only of a normalized drive ("/C:") is never shortened. Otherwise the last
    // segment goes: "/a/b" becomes "/a", "/a" becomes "", and "" stays as it is.
    void shorten_path() {
        std::string& path = url_.path;
        if (url_.scheme == "file" && path.size() == 3 &&
            is_normalized_windows_drive_letter(std::string_view(path).substr(1)))
            return;
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos) path.resize(slash);
    }
    // Trims C0 controls and spaces, drops tabs and newlines, and repairs
    // invalid UTF-8; copies only when something has to change.
    void prepare_input(std::string_view raw);

    std::string_view input_;
    const Url* base_;
    // in_ may point into this string, so it must not be changed after prepare_input.
    std::string cleaned_;  // owns the input when it had to be rewritten
    std::string_view in_;
    // Signed because states step it back, as far as -1, before the loop's ++.
    std::ptrdiff_t pointer_ = 0;
    UrlRecord url_;
    // Shared by the scheme, authority, host, port, file host and path states; each one clears it
    // when its component ends.
    std::string buffer_;
};

void Parser::prepare_input(std::string_view raw) {
    // Trimming only narrows the view, so an input without tabs, newlines or bad UTF-8 is never
    // copied.
    while (!raw.empty() && is_c0_control_or_space(static_cast<unsigned char>(raw.front())))
        raw.remove_prefix(1);
    while (!raw.empty() && is_c0_control_or_space(static_cast<unsigned char>(raw.back())))
        raw.remove_suffix(1);
    bool has_tab_or_newline = false;
    bool has_non_ascii = false;
    for (char c : raw) {
        has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(c);
        has_non_ascii = has_non_ascii || static_cast<unsigned char>(c) >= 0x80;
    }
    // Pure ASCII is always valid UTF-8, so it is only validated when a byte ≥ 0x80 was seen.
    const bool needs_utf8_repair = has_non_ascii && !is_valid_utf8(raw);
    if (!has_tab_or_newline && !needs_utf8_repair) {
        in_ = raw;
        return;
    }
    // Tabs and newlines are removed before the UTF-8 repair, so a sequence split by a removed
    // newline is judged as joined.
    if (has_tab_or_newline) {
        cleaned_.reserve(raw.size());
        for (char c : raw)
            if (!is_tab_or_newline(c)) cleaned_ += c;
    } else {
        cleaned_.assign(raw);
    }
    if (needs_utf8_repair) cleaned_ = replace_invalid_utf8(cleaned_);
    in_ = cleaned_;
}

Expected<Url, ParseError> Parser::run() {
    prepare_input(input_);
    State state = State::scheme_start;
    // These three flags belong to the authority and host states and last for the whole run,
    // because those states span many loop iterations.
    bool at_sign_seen = false;
    // While set, ':' belongs to a bracketed address and does not start the port.
    bool inside_brackets = false;
    bool password_token_seen = false;

    // The loop stops only after the position at in_.size() (eof) has reached a state that does not
    // step back, so every state sees end of input. An empty input, for example, passes through
    // no_scheme and later states this way.
    for (pointer_ = 0;; ++pointer_) {
        const int c = at(pointer_);
        switch (state) {
            case State::scheme_start:
                if (is_ascii_alpha(c)) {
                    buffer_ += to_lower(c);
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    --pointer_;
                }
                break;

            case State::scheme:
                // Takes the whole run of scheme bytes at once and leaves pointer_ on its last
                // byte. For "HTTP:x" the pointer moves from 1 to 3, and the ++ brings it to ':'.
                if (is_scheme_code_point(c)) {
                    auto end = static_cast<std::size_t>(pointer_);
                    while (end < in_.size() &&
                           is_scheme_code_point(static_cast<unsigned char>(in_[end])))
                        buffer_ += to_lower(static_cast<unsigned char>(in_[end++]));
                    pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
                } else if (c == ':') {
                    set_scheme(std::move(buffer_));
                    // buffer_ was moved from, so it is cleared to be reused in a known empty
                    // state.
                    buffer_.clear();
                    if (url_.scheme == "file") {
                        state = State::file;
                    } else if (is_special() && base_ && base_->scheme() == url_.scheme) {
                        state = State::special_relative_or_authority;
                    } else if (is_special()) {
                        state = State::special_authority_slashes;
                    } else if (!remaining().empty() && remaining()[0] == '/') {
                        state = State::path_or_authority;
                        ++pointer_;
                    } else {
                        url_.opaque_path = true;
                        state = State::opaque_path;
                    }
                } else {
                    // Not a scheme after all: start over without one.
                    buffer_.clear();
                    state = State::no_scheme;
                    // -1 plus the loop's ++ restarts the whole input at position 0 in no_scheme,
                    // as for "a b:c".
                    pointer_ = -1;
                }
                break;

            case State::no_scheme:
                if (!base_ || (base_->has_opaque_path() && c != '#'))
                    return fail("relative URL without a base");
                // Only a fragment can be resolved against an opaque base. "#f" against "mailto:x"
                // keeps the base's scheme, path and query.
                if (base_->has_opaque_path() && c == '#') {
                    set_scheme(std::string(base_->scheme()));
                    url_.path = base_->path();
                    url_.opaque_path = true;
                    copy_base_query();
                    url_.fragment.emplace();
                    state = State::fragment;
                } else if (base_->scheme() != "file") {
                    state = State::relative;
                    --pointer_;
                } else {
                    state = State::file;
                    --pointer_;
                }
                break;

            case State::special_relative_or_authority:
                // The ++ skips the second slash; any further slashes are swallowed by the next
                // state.
                if (c == '/' && remaining().starts_with('/')) {
                    state = State::special_authority_ignore_slashes;
                    ++pointer_;
                } else {
                    state = State::relative;
                    --pointer_;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --pointer_;
                }
                break;

            case State::relative:
                set_scheme(std::string(base_->scheme()));
                if (c == '/' || (is_special() && c == '\\')) {
                    state = State::relative_slash;
                } else {
                    // emplace() on '?' throws away the copied base query. At eof the result is the
                    // base without its fragment. For any other byte, the base path "/a/b" is
                    // shortened to "/a" and the path state adds the new segment.
                    copy_base_authority();
                    url_.path = base_->path();
                    copy_base_query();
                    if (c == '?') {
                        url_.query.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url_.fragment.emplace();
                        state = State::fragment;
                    } else if (c != eof) {
                        url_.query.reset();
                        shorten_path();
                        state = State::path;
                        --pointer_;
                    }
                }
                break;

            case State::relative_slash:
                if (is_special() && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    copy_base_authority();
                    state = State::path;
                    --pointer_;
                }
                break;

            case State::special_authority_slashes:
                // Both branches go to ignore_slashes, so missing slashes are tolerated, as in
                // "http:h" with no base.
                if (c == '/' && remaining().starts_with('/')) {
                    state = State::special_authority_ignore_slashes;
                    ++pointer_;
                } else {
                    state = State::special_authority_ignore_slashes;
                    --pointer_;
                }
                break;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --pointer_;
                }
                break;

            case State::authority:
                if (c == '@') {
                    // An earlier '@' belongs to the userinfo; it goes first, encoded.
                    if (at_sign_seen)
                        (password_token_seen ? url_.password : url_.username) += "%40";
                    at_sign_seen = true;
                    for (char b : buffer_) {
                        // Only the first ':' of the whole userinfo splits user from password; any
                        // later ':' is passed to append_percent_encoded as part of the password.
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_percent_encoded(password_token_seen ? url_.password : url_.username,
                                               b, userinfo_set);
                    }
                    buffer_.clear();
                } else if (c == eof || c == '/' || c == '?' || c == '#' ||
                           (is_special() && c == '\\')) {
                    if (at_sign_seen && buffer_.empty()) return fail("credentials without a host");
                    // Rewinds over the buffered bytes and the delimiter so that the host state
                    // re-reads them. After an '@' the buffer holds only the bytes after it, so the
                    // host state reads only those.
                    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                    buffer_.clear();
                    state = State::host;
                } else {
                    const auto here = static_cast<std::size_t>(pointer_);
                    const std::size_t end = find_delimiter(in_, here, "@/?#", is_special());
                    buffer_.append(in_.substr(here, end - here));
                    pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
                }
                break;

            case State::host:
                if (c == ':' && !inside_brackets) {
                    if (buffer_.empty()) return fail("missing host");
                    // The second argument is true for non-special schemes.
                    auto host = parse_host(buffer_, !is_special());
                    if (!host) return unexpected(host.error());
                    url_.host_kind = host->kind;
                    url_.host = std::move(host->serialized);
                    buffer_.clear();
                    state = State::port;
                } else if (c == eof || c == '/' || c == '?' || c == '#' ||
                           (is_special() && c == '\\')) {
                    --pointer_;
                    // Only special schemes fail on an empty host here; a non-special one passes
                    // the empty buffer on to parse_host.
                    if (is_special() && buffer_.empty()) return fail("missing host");
                    auto host = parse_host(buffer_, !is_special());
                    if (!host) return unexpected(host.error());
                    url_.host_kind = host->kind;
                    url_.host = std::move(host->serialized);
                    buffer_.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    // Plain host bytes up to the next byte this state looks at.
                    const auto here = static_cast<std::size_t>(pointer_);
                    // Searches from here+1, so the current byte, which may be '[' or ']', is
                    // copied without being looked at twice. The search stops at each bracket so
                    // that inside_brackets stays current.
                    const std::size_t end = find_delimiter(in_, here + 1, ":[]/?#", is_special());
                    buffer_.append(in_.substr(here, end - here));
                    pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
                }
                break;

            case State::port:
                if (is_ascii_digit(c)) {
                    buffer_ += static_cast<char>(c);
                } else if (c == eof || c == '/' || c == '?' || c == '#' ||
                           (is_special() && c == '\\')) {
                    if (!buffer_.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer_) {
                            // The check after each digit keeps the value below 655360, far from
                            // overflow. Leading zeros are harmless: "00080" gives 80.
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            if (port > 65535) return fail("port out of range");
                        }
                        const auto fallback = default_port(url_.scheme);
                        if (fallback && *fallback == port)
                            url_.port.reset();
                        else
                            url_.port = static_cast<std::uint16_t>(port);
                        buffer_.clear();
                    }
                    state = State::path_start;
                    --pointer_;
                } else {
                    // Any other byte, as in "h:8a", fails the whole parse.
                    return fail("invalid port");
                }
                break;

            case State::file:
                set_scheme("file");
                // A file URL always has an authority, empty unless a base or a host from the input
                // replaces it.
                url_.host_kind = HostKind::empty;
                url_.host.clear();
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base_ && base_->scheme() == "file") {
                    url_.host_kind = base_->host_kind();
                    url_.host = base_->host();
                    url_.path = base_->path();
                    copy_base_query();
                    if (c == '?') {
                        url_.query.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url_.fragment.emplace();
                        state = State::fragment;
                    } else if (c != eof) {
                        url_.query.reset();
                        if (!starts_with_windows_drive_letter(from_pointer()))
                            shorten_path();
                        else
                            url_.path.clear();
                        state = State::path;
                        --pointer_;
                    }
                } else {
                    state = State::path;
                    --pointer_;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base_ && base_->scheme() == "file") {
                        url_.host_kind = base_->host_kind();
                        url_.host = base_->host();
                        const std::string_view drive = first_segment(base_->path());
                        if (!starts_with_windows_drive_letter(from_pointer()) &&
                            is_normalized_windows_drive_letter(drive)) {
                            url_.path += '/';
                            url_.path += drive;
                        }
                    }
                    state = State::path;
                    --pointer_;
                }
                break;

            case State::file_host:
                if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer_;
                    if (is_windows_drive_letter(buffer_)) {
                        // "file://C:/" names a drive, not a host; the path
                        // state picks the letter up from the buffer.
                        state = State::path;
                    } else if (buffer_.empty()) {
                        url_.host_kind = HostKind::empty;
                        url_.host.clear();
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer_, false);
                        if (!host) return unexpected(host.error());
                        if (host->serialized == "localhost") {
                            host->kind = HostKind::empty;
                            host->serialized.clear();
                        }
                        url_.host_kind = host->kind;
                        url_.host = std::move(host->serialized);
                        buffer_.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer_ += static_cast<char>(c);
                }
                break;

            case State::path_start:
                // The path state adds '/' itself, so a leading slash is consumed here. A
                // non-special '\\' is not consumed and becomes path data.
                if (is_special()) {
                    state = State::path;
                    if (c != '/' && c != '\\') --pointer_;
                } else if (c == '?') {
                    url_.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url_.fragment.emplace();
                    state = State::fragment;
                } else if (c != eof) {
                    state = State::path;
                    if (c != '/') --pointer_;
                }
                break;

            case State::path:
                if (c == eof || c == '/' || (is_special() && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (is_special() && c == '\\');
                    // Shortens the path, and adds '/' only when no slash follows. "/a/b/.." ends
                    // as "/a/", and "/a/../c" ends as "/c".
                    if (is_double_dot_segment(buffer_)) {
                        shorten_path();
                        if (!slash) url_.path += '/';
                    } else if (is_single_dot_segment(buffer_)) {
                        if (!slash) url_.path += '/';
                    } else {
                        // Only the first segment of a file path is normalized, so "C|" becomes
                        // "C:".
                        if (url_.scheme == "file" && url_.path.empty() &&
                            is_windows_drive_letter(buffer_))
                            buffer_[1] = ':';
                        url_.path += '/';
                        url_.path += buffer_;
                    }
                    buffer_.clear();
                    if (c == '?') {
                        url_.query.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url_.fragment.emplace();
                        state = State::fragment;
                    }
                } else {
                    // The rest of the segment in one go.
                    const auto here = static_cast<std::size_t>(pointer_);
                    const std::size_t end = find_delimiter(in_, here, "/?#", is_special());
                    // Bytes are percent-encoded before the dot-segment tests, which is why those
                    // tests also accept "%2e" forms.
                    append_percent_encoded(buffer_, in_.substr(here, end - here), path_set);
                    pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
                }
                break;

            case State::opaque_path:
                if (c == '?') {
                    url_.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url_.fragment.emplace();
                    state = State::fragment;
                } else if (c == ' ') {
                    const int next = at(pointer_ + 1);
                    // A space is kept unless the next byte starts a query or fragment, in which
                    // case it is written as "%20".
                    url_.path += (next == '?' || next == '#') ? "%20" : " ";
                } else if (c != eof) {
                    append_percent_encoded(url_.path, static_cast<char>(c), c0_control_set);
                }
                break;

            case State::query:
                if (c == '#') {
                    url_.fragment.emplace();
                    state = State::fragment;
                } else if (c != eof) {
                    const auto here = static_cast<std::size_t>(pointer_);
                    const std::size_t end = find_delimiter(in_, here, "#", false);
                    // The set depends on whether the scheme is special; everything up to the next
                    // '#' is copied in one step.
                    append_percent_encoded(*url_.query, in_.substr(here, end - here),
                                           is_special() ? special_query_set : query_set);
                    pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
                }
                break;

            case State::fragment:
                if (c != eof) {
                    const auto here = static_cast<std::size_t>(pointer_);
                    // Takes the rest of the input in one step, so any later '#' becomes part of
                    // the fragment.
                    append_percent_encoded(*url_.fragment, in_.substr(here), fragment_set);
                    pointer_ = static_cast<std::ptrdiff_t>(in_.size()) - 1;
                }
                break;
        }
        // Reached with pointer_ at in_.size() only when the current state handled eof without
        // stepping back.
        if (pointer_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
    }
    return UrlBuilder::build(url_);
}

}  // namespace

// Without a base, any input that has no scheme fails in no_scheme.
Expected<Url, ParseError> parse(std::string_view input) {
    return Parser(input, nullptr).run();
}

// The base is read only during run; the returned Url does not refer to it.
Expected<Url, ParseError> parse(std::string_view input, const Url& base) {
    return Parser(input, &base).run();
}

}  // namespace tovi::url
