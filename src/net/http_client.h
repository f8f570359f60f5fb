#pragma once
// HTTP GET on libsoup 3, the network stack the web view loads: the same TLS
// library and trust store as the page, one fresh session per request, and
// the response body handed over chunk by chunk so that callers decide what
// to keep.
//
// Redirects are followed (at most 10). A request that starts on https stays
// on https: a redirect to plain http is refused, so an https endpoint cannot
// be downgraded behind the caller's back. Time limits are the caller's (see
// transfer_limits.h). The proxy is the route the caller's resolver gives
// for the URL (proxy_route.h); without a resolver, or where it cannot
// answer, the proxy environment variables (environment_proxy.h). Redirects
// keep the route of the first URL.
//
// Error texts quote at most a short excerpt of anything the server sent.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "net/proxy_route.h"
#include "net/transfer_limits.h"

namespace tovi::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RequestOptions {
    std::string user_agent;
    Headers headers;  // sent as given
    // Sent as the Accept header unless `headers` already holds one.
    std::string default_accept;
    // A certificate that does not chain to a trusted authority, or is out of
    // date, is accepted (whether it names the host is still checked).
    bool accept_invalid_certs = false;
    // A certificate that names another host is accepted.
    bool accept_invalid_hostnames = false;
    TransferLimits limits;
    // Asked once per request, on the calling thread, for the request's URL.
    // Empty: the proxy environment variables (environment_proxy.h).
    ProxyResolver proxy_resolver;
};

// Status line and header fields of the final response (after redirects).
struct ResponseHead {
    int status = 0;
    // As libsoup hands them over: well-known names in their usual spelling
    // and ahead of the others, repeated fields in arrival order.
    Headers headers;
    // First field with this name, compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct TransferError {
    std::string message;
};

// What the caller does with a response. on_head runs once, before any body
// chunk; returning false stops the transfer there (the body is not read and
// get() still answers with the head). on_chunk returning false stops the
// transfer too. Both run on the calling thread.
struct ResponseHandler {
    std::function<bool(const ResponseHead&)> on_head;
    std::function<bool(std::span<const std::uint8_t>)> on_chunk;
};

struct Outcome {
    // Present once the head of the final response arrived; a transfer error
    // after that point (a broken body) is reported beside it.
    std::optional<ResponseHead> head;
    std::optional<TransferError> error;
    // The handler asked to stop.
    bool stopped = false;
};

// Sends GET to `url`. Every failure is in the returned outcome; nothing throws.
// An exception from the handler or the proxy resolver ends the transfer and
// comes back as the outcome's error (beside the head when it had arrived).
Outcome get(const std::string& url, const RequestOptions& options,
            const ResponseHandler& handler) noexcept;

// True if `headers` holds a field named `name` (case-insensitive).
bool has_header(const Headers& headers, std::string_view name);

// Standard reason phrase of a status code ("Not Found" for 404); empty when
// the code has none.
std::string_view reason_phrase(int status);

}  // namespace tovi::net
