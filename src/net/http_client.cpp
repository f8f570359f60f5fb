#include "net/http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <exception>
#include <memory>
#include <mutex>

#include "net/printable_excerpt.h"

namespace tovi::net {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared with libcurl's callbacks for one transfer.
struct Transfer {
    const ResponseHandler* handler = nullptr;
    // The header block being received; a new status line starts a new one
    // (redirects and interim responses each bring their own).
    ResponseHead current;
    bool block_complete = false;
    bool head_delivered = false;
    bool stopped = false;
    std::optional<ResponseHead> head;
    // What a handler (or the header parsing) threw. An exception must not
    // unwind through libcurl's C frames: the callback stops the transfer and
    // get() reports it as the request's error.
    std::exception_ptr failure;

    // Hands the final head to the caller once. False: the caller stopped or
    // threw (`failure`).
    bool deliver_head() {
        if (head_delivered) return !stopped && !failure;
        head_delivered = true;
        head = current;
        try {
            if (handler->on_head && !handler->on_head(*head)) stopped = true;
        } catch (...) {
            failure = std::current_exception();
        }
        return !stopped && !failure;
    }
};

int parse_status_line(std::string_view line) {
    // "HTTP/1.1 200 OK" or "HTTP/2 200"
    auto space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    int status = 0;
    int digits = 0;
    for (std::size_t i = space + 1; i < line.size() && digits < 3; ++i, ++digits) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return 0;
        status = status * 10 + (line[i] - '0');
    }
    return digits == 3 ? status : 0;
}

std::size_t take_header_line(Transfer* t, std::string_view line) {
    const std::size_t n = line.size();
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        t->current = ResponseHead{};
        t->current.status = parse_status_line(trim(line));
        t->block_complete = false;
        return n;
    }
    std::string_view content = trim(line);
    if (content.empty()) {
        t->block_complete = true;
        return n;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete folded continuation of the previous field.
        if (!t->current.headers.empty()) {
            t->current.headers.back().second.append(" ").append(content);
        }
        return n;
    }
    auto colon = content.find(':');
    if (colon != std::string_view::npos) {
        t->current.headers.emplace_back(std::string(trim(content.substr(0, colon))),
                                        std::string(trim(content.substr(colon + 1))));
    }
    return n;
}

extern "C" std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    try {
        return take_header_line(t, std::string_view(data, size * count));
    } catch (...) {
        t->failure = std::current_exception();
        return 0;
    }
}

extern "C" std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    try {
        if (!t->deliver_head()) return 0;
        if (t->handler->on_chunk &&
            !t->handler->on_chunk({reinterpret_cast<const std::uint8_t*>(data), n})) {
            t->stopped = true;
            return 0;
        }
    } catch (...) {
        t->failure = std::current_exception();
        return 0;
    }
    return n;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void apply_limits(CURL* c, const TransferLimits& limits) {
    if (limits.connect_timeout.count() > 0) {
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(limits.connect_timeout.count()));
    }
    if (limits.low_speed_bytes_per_second > 0 && limits.low_speed_window.count() > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT,
                         static_cast<long>(limits.low_speed_bytes_per_second));
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(limits.low_speed_window.count()));
    }
    if (limits.total_timeout.count() > 0) {
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
    }
    if (limits.keepalive_idle.count() > 0) {
        curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, static_cast<long>(limits.keepalive_idle.count()));
        if (limits.keepalive_interval.count() > 0) {
            curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL,
                             static_cast<long>(limits.keepalive_interval.count()));
        }
    }
}

// An explicit empty proxy is libcurl's word for "none, whatever the
// environment says"; an explicit empty exemption list keeps no_proxy from
// overruling a resolver that has already weighed the exempt hosts.
void apply_route(CURL* c, const ProxyRoute& route) {
    switch (route.kind) {
        case ProxyRoute::Kind::environment:
        case ProxyRoute::Kind::unusable:
            return;
        case ProxyRoute::Kind::direct:
            curl_easy_setopt(c, CURLOPT_PROXY, "");
            return;
        case ProxyRoute::Kind::proxy:
            curl_easy_setopt(c, CURLOPT_PROXY, route.proxy.c_str());
            curl_easy_setopt(c, CURLOPT_NOPROXY, "");
            if (!route.username.empty() || !route.password.empty()) {
                curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, route.username.c_str());
                curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, route.password.c_str());
                // Whatever the proxy asks for (Basic, Digest, NTLM,
                // Negotiate), as the web view would answer it.
                curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
            }
            return;
    }
}

bool starts_with_https(std::string_view url) {
    return url.size() >= 6 && iequals(url.substr(0, 6), "https:");
}

}  // namespace

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) return std::string_view(v);
    }
    return std::nullopt;
}

bool has_header(const Headers& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (iequals(h.first, name)) return true;
    }
    return false;
}

namespace {

std::string describe_failure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return "the request failed: " + printable_excerpt(e.what());
    } catch (...) {
        return "the request failed";
    }
}

Outcome perform_get(const std::string& url, const RequestOptions& options,
                    const ResponseHandler& handler) {
    global_init();
    Outcome outcome;
    const ProxyRoute route =
        options.proxy_resolver ? route_for(options.proxy_resolver(url)) : ProxyRoute{};
    if (route.kind == ProxyRoute::Kind::unusable) {
        outcome.error = TransferError{route.reason};
        return outcome;
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        outcome.error = TransferError{"could not create an HTTP client"};
        return outcome;
    }
    CURL* c = easy.get();

    // Header lines: "Name: value", or "Name;" for an empty value (curl's
    // spelling; "Name:" alone would remove the header instead).
    std::unique_ptr<curl_slist, ListDeleter> list;
    auto append = [&list](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next) {
            (void)list.release();
            list.reset(next);
        }
    };
    for (const auto& [name, value] : options.headers) {
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!options.default_accept.empty() && !has_header(options.headers, "Accept")) {
        append("Accept: " + options.default_accept);
    }

    Transfer transfer;
    transfer.handler = &handler;
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                     starts_with_https(url) ? "https" : "http,https");
    if (!options.user_agent.empty()) {
        curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    }
    if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, options.accept_invalid_certs ? 0L : 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, options.accept_invalid_hostnames ? 0L : 2L);
    apply_limits(c, options.limits);
    apply_route(c, route);
    // curl hands the proxy's own answer to a request to connect (through a
    // proxy to an https address) to the header callback like a response;
    // the heads the handler sees are the server's alone.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(c);
    if (transfer.failure) {
        // The caller's code threw in a callback: nothing more is handed over.
    } else if (code == CURLE_OK) {
        // A response without body bytes (204, an empty 200) never reached
        // the write callback.
        transfer.deliver_head();
    } else if (!transfer.stopped && !transfer.head_delivered && transfer.block_complete &&
               transfer.current.status >= 200 &&
               (transfer.current.status < 300 || transfer.current.status >= 400)) {
        // The head was complete but the body broke before its first byte.
        // A redirect whose next hop failed (or was refused) stays a failed
        // request.
        transfer.deliver_head();
    }

    outcome.head = std::move(transfer.head);
    if (transfer.failure) {
        outcome.error = TransferError{describe_failure(transfer.failure)};
        return outcome;
    }
    outcome.stopped = transfer.stopped;
    if (code != CURLE_OK && !transfer.stopped) {
        // curl's own text may carry pieces of the response (a header value,
        // the scheme of a Location); its length is already bounded.
        outcome.error = TransferError{printable_excerpt(
            error_text[0] != '\0' ? std::string_view(error_text) : curl_easy_strerror(code),
            CURL_ERROR_SIZE)};
    }
    return outcome;
}

}  // namespace

// The callers' handlers, the proxy resolver and the allocations of a
// request may throw; the caller hears of it as the request's error.
Outcome get(const std::string& url, const RequestOptions& options,
            const ResponseHandler& handler) noexcept {
    try {
        return perform_get(url, options, handler);
    } catch (...) {
        Outcome outcome;
        outcome.error = TransferError{describe_failure(std::current_exception())};
        return outcome;
    }
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return {};
    }
}

}  // namespace tovi::net
