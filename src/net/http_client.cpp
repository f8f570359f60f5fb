/*
 * Performs one HTTP or HTTPS GET with libsoup and reports it through the caller's callbacks. get
 * catches every exception, perform_get settles the proxy route, and Transfer drives the request on
 * a private main context. run checks the URL and headers, builds a session, arms the total and
 * speed timers, starts the first hop and then spins the context until end has run and no async
 * call is still in flight. Each hop sends a message whose signals record the head, the certificate
 * verdict and progress. on_sent then either follows a redirect into a new hop or starts the
 * chunked body read, and every way out goes through end, which cancels the shared cancellable.
 */
#include "net/http_client.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>

#include "base/ascii.h"
#include "net/certificate_name.h"
#include "net/environment_proxy.h"
#include "net/printable_excerpt.h"

namespace tovi::net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Counted over the whole transfer in follow; ten redirects are followed and the eleventh ends the
// request.
constexpr int kMaxRedirects = 10;
// The same libsoup URI flags parse both the first URL and redirect targets, so both are read
// alike.
constexpr auto kUriFlags = GUriFlags(SOUP_HTTP_URI_FLAGS);
// Each body read asks for up to 64 KiB, so on_chunk sees at most that much at a time.
constexpr gsize kChunkBytes = 64 * 1024;
// How often the speed of a transfer is looked at; the low-speed window is
// judged on these samples.
constexpr milliseconds kSpeedTick{250};
// The speed is the average over this much of the recent past, so a burst
// followed by silence is not a stall at once.
constexpr auto kSpeedAverage = std::chrono::seconds(5);

// Strips only spaces and tabs, the optional whitespace HTTP allows around a field value.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Owning pointer for GObjects; a null pointer is never unreffed.
template <class T>
struct Unref {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using Ref = std::unique_ptr<T, Unref<T>>;

struct UriFree {
    void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriRef = std::unique_ptr<GUri, UriFree>;

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorRef = std::unique_ptr<GError, ErrorFree>;

// A transfer's body framing as the head announced it, judged the way a
// strict client does: digits only; a value too large for 64 bits is no
// length at all (the body runs to the end of the connection).
enum class LengthKind { absent, valid, too_large, invalid };
struct Length {
    LengthKind kind = LengthKind::absent;
    std::uint64_t value = 0;
};

// Example: "Content-Length: 12" twice yields valid 12; "12" and "13" yield invalid; a 20-digit
// value above UINT64_MAX yields too_large; no such field leaves absent.
Length content_length_of(const Headers& headers) {
    Length length;
    for (const auto& [name, value] : headers) {
        if (!ascii_iequals(name, "Content-Length")) continue;
        const std::string_view digits = trim(value);
        Length this_one{LengthKind::valid, 0};
        if (digits.empty()) this_one.kind = LengthKind::invalid;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                this_one.kind = LengthKind::invalid;
                break;
            }
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // Checked before multiplying, because value*10+digit exceeds UINT64_MAX exactly when
            // value > (UINT64_MAX - digit)/10; after too_large, the remaining characters are only
            // checked for being digits.
            if (this_one.kind == LengthKind::valid && this_one.value > (UINT64_MAX - digit) / 10) {
                this_one.kind = LengthKind::too_large;
            }
            if (this_one.kind == LengthKind::valid) this_one.value = this_one.value * 10 + digit;
        }
        // Two fields that disagree leave the body's end unknown.
        if (length.kind != LengthKind::absent &&
            (length.kind != this_one.kind || length.value != this_one.value)) {
            this_one.kind = LengthKind::invalid;
        }
        length = this_one;
        // An invalid field ends the scan, so later fields cannot make the length valid again.
        if (length.kind == LengthKind::invalid) break;
    }
    return length;
}

// The response's header fields, as libsoup parsed them. (An exception must
// not unwind through libsoup's frames; it is thrown again here.)
Headers response_headers(SoupMessage* message) {
    struct Collected {
        Headers headers;
        std::exception_ptr failure;
    } collected;
    // The callback is a captureless lambda converted to the C function pointer libsoup expects;
    // its state travels through the data pointer.
    soup_message_headers_foreach(
        soup_message_get_response_headers(message),
        [](const char* name, const char* value, gpointer data) {
            auto* c = static_cast<Collected*>(data);
            // After one failure the remaining fields are skipped, so the first exception is the
            // one rethrown.
            if (c->failure) return;
            try {
                c->headers.emplace_back(name, value);
            } catch (...) {
                c->failure = std::current_exception();
            }
        },
        &collected);
    if (collected.failure) std::rethrow_exception(collected.failure);
    return std::move(collected.headers);
}

bool is_redirect(int status) {
    // 304 is treated as a final response and is never followed.
    return status >= 300 && status <= 399 && status != 304;
}

// Rethrows only to inspect the exception's type; the text of a std::exception passes through
// printable_excerpt.
std::string describe_failure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return "the request failed: " + printable_excerpt(e.what());
    } catch (...) {
        return "the request failed";
    }
}

// GIO's spelling of a route's proxy: the route's "socks5h" is GIO's
// "socks5" (which always lets the proxy resolve names). Credentials of SOCKS and
// HTTPS proxies travel in the URI, where GIO's own proxy code reads them;
// an HTTP proxy's are given when it asks (libsoup speaks to it itself).
std::string gio_proxy_uri(const ProxyRoute& route) {
    std::string uri = route.proxy;
    const auto sep = uri.find("://");
    std::string scheme = uri.substr(0, sep);
    if (scheme == "socks5h") scheme = "socks5";
    std::string rest = uri.substr(sep + 3);
    if (scheme != "http" && (!route.username.empty() || !route.password.empty())) {
        auto escape = [](const std::string& s) {
            std::unique_ptr<char, decltype(&g_free)> e(
                g_uri_escape_string(s.c_str(), nullptr, FALSE), &g_free);
            return std::string(e ? e.get() : "");
        };
        rest = escape(route.username) + ":" + escape(route.password) + "@" + rest;
    }
    return scheme + "://" + rest;
}

// The TLS problems a certificate has, in words.
std::string describe_certificate(GTlsCertificateFlags flags) {
    struct Flag {
        GTlsCertificateFlags flag;
        const char* text;
    };
    static constexpr Flag kFlags[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "not signed by a trusted authority"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "issued for another host"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not valid yet"},
        {G_TLS_CERTIFICATE_EXPIRED, "expired"},
        {G_TLS_CERTIFICATE_REVOKED, "revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "insecure"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "invalid"},
    };
    std::string text;
    // Example: UNKNOWN_CA and EXPIRED give "SSL certificate problem: the server's certificate is
    // not signed by a trusted authority, expired"; with no known flag set, only the bare prefix is
    // returned.
    for (const auto& f : kFlags) {
        if (!(flags & f.flag)) continue;
        text += text.empty() ? "SSL certificate problem: the server's certificate is " : ", ";
        text += f.text;
    }
    return text.empty() ? "SSL certificate problem" : text;
}

}  // namespace

// The first matching field wins, compared without regard to case; later duplicates are ignored.
std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (ascii_iequals(n, name)) return std::string_view(v);
    }
    return std::nullopt;
}

bool has_header(const Headers& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (ascii_iequals(h.first, name)) return true;
    }
    return false;
}

namespace {

// A field libsoup would refuse to send (it drops it with a warning); the
// caller hears of it instead.
bool sendable_header(const std::string& name, const std::string& value) {
    // Rejects control bytes, space, DEL and ':' in names, and CR, LF or NUL in values, any of
    // which would break the header line.
    if (name.empty()) return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == ':') return false;
    }
    for (char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

// One request, from the first connect to the last byte of the final
// response, on a main context of its own. libsoup runs it asynchronously
// on that context; the time limits are sources on the same context, and
// everything ends through one cancellable. The calling thread iterates
// the context until nothing of the request is in flight any more.
class Transfer {
  public:
    // options_ and handler_ are held by reference, so both must outlive the Transfer. The new
    // context is made this thread's default, so GIO's async calls and libsoup attach their sources
    // to it.
    Transfer(const RequestOptions& options, const ResponseHandler& handler, ProxyRoute route)
        : options_(options), handler_(handler), route_(std::move(route)) {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        cancellable_.reset(g_cancellable_new());
    }
    // finish pops the thread default that the constructor pushed, so a Transfer must be destroyed
    // on the thread that created it.
    ~Transfer() { finish(); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    Outcome run(const std::string& url);

  private:
    void start_hop(UriRef uri);
    void sent(GInputStream* stream, GError* error);
    void follow(std::string_view location);
    void read_next();
    void received(GBytes* bytes, GError* error);
    void end(std::optional<std::string> error = std::nullopt);
    void fail(std::exception_ptr failure);
    void finish();

    std::string describe_send_error(const GError* error) const;
    std::string describe_body_error(const GError* error) const;
    std::string connect_target() const;
    std::string failed_to_connect(std::string_view why) const;
    bool speed_tick();
    GSource* add_timer(milliseconds delay, gboolean (*callback)(gpointer));
    static void drop_timer(GSource*& timer);
    static void discard(GInputStream* stream);

    static void on_sent(GObject* source, GAsyncResult* result, gpointer self);
    static void on_read(GObject* source, GAsyncResult* result, gpointer self);
    static void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream* connection,
                                 gpointer self);
    static void on_wrote_headers(SoupMessage*, gpointer self);
    static void on_got_headers(SoupMessage* message, gpointer self);
    static gboolean on_accept_certificate(SoupMessage* message, GTlsCertificate* certificate,
                                          GTlsCertificateFlags errors, gpointer self);
    static gboolean on_authenticate(SoupMessage*, SoupAuth* auth, gboolean retrying, gpointer self);
    static gboolean on_connect_timeout(gpointer self);
    static gboolean on_total_timeout(gpointer self);
    static gboolean on_speed_tick(gpointer self);

    const RequestOptions& options_;
    const ResponseHandler& handler_;
    const ProxyRoute route_;

    GMainContext* context_ = nullptr;
    Ref<GCancellable> cancellable_;
    Ref<SoupSession> session_;
    Ref<SoupMessage> message_;
    UriRef uri_;
    Ref<GInputStream> body_;
    // The number of started sends and reads whose callbacks have not yet run; run keeps iterating
    // until it reaches zero.
    int in_flight_ = 0;
    // Set once by end; after that, callbacks return early and nothing new is started.
    bool ending_ = false;
    Outcome outcome_;
    // The first exception caught in a callback; run turns it into the outcome's error.
    std::exception_ptr failure_;
    // Fixed by the first URL; follow checks every later hop against it.
    bool started_on_https_ = false;
    int redirects_ = 0;

    // The current hop (the first request or a redirect's).
    Clock::time_point hop_start_;
    bool request_written_ = false;
    std::optional<ResponseHead> server_head_;
    // The flags on_accept_certificate refused, nonzero only after it rejected a certificate;
    // describe_send_error reports them ahead of GIO's error.
    GTlsCertificateFlags refused_certificate_ = GTlsCertificateFlags(0);
    Length length_;
    std::uint64_t body_bytes_ = 0;

    // Bytes received so far (heads and bodies), sampled for the speed.
    Clock::time_point start_;
    // Adds head estimates from on_got_headers and body bytes across every hop and is never reset,
    // so the speed spans redirects.
    std::uint64_t progress_bytes_ = 0;
    // Pairs of time and progress_bytes_, oldest first; speed_tick trims them to roughly the last
    // kSpeedAverage.
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
    // When the average first fell below the floor; cleared whenever the speed recovers.
    std::optional<Clock::time_point> slow_since_;

    GSource* connect_timer_ = nullptr;
    GSource* total_timer_ = nullptr;
    GSource* speed_timer_ = nullptr;
};

// The source calls back with this Transfer and is attached to the private context, so it fires
// only while run or finish iterates that context; the returned reference is the one drop_timer
// releases.
GSource* Transfer::add_timer(milliseconds delay, gboolean (*callback)(gpointer)) {
    // (A limit past 49 days is no limit in practice.)
    const auto ms = std::min<milliseconds::rep>(delay.count(), G_MAXUINT);
    GSource* source = g_timeout_source_new(static_cast<guint>(ms));
    g_source_set_callback(source, callback, this, nullptr);
    g_source_attach(source, context_);
    return source;
}

// Destroying detaches the source from the context; the unref drops the reference that add_timer
// kept.
void Transfer::drop_timer(GSource*& timer) {
    if (!timer) return;
    g_source_destroy(timer);
    g_source_unref(timer);
    timer = nullptr;
}

// Closing a response stream that has not reached its end would read the
// rest of the body (to keep the connection); a cancelled close drops the
// connection instead.
void Transfer::discard(GInputStream* stream) {
    if (!stream) return;
    Ref<GCancellable> cancelled(g_cancellable_new());
    g_cancellable_cancel(cancelled.get());
    g_input_stream_close(stream, cancelled.get(), nullptr);
}

Outcome Transfer::run(const std::string& url) {
    start_ = Clock::now();
    GError* parse_error = nullptr;
    UriRef uri(g_uri_parse(url.c_str(), kUriFlags, &parse_error));
    ErrorRef parse_failure(parse_error);
    // A URL with no host, or with an empty one, is rejected like one that cannot be parsed.
    if (!uri || !g_uri_get_host(uri.get()) || !*g_uri_get_host(uri.get())) {
        outcome_.error = TransferError{"URL rejected: " + printable_excerpt(url)};
        return outcome_;
    }
    const std::string scheme = g_uri_get_scheme(uri.get());
    if (scheme != "http" && scheme != "https") {
        outcome_.error =
            TransferError{"Protocol \"" + printable_excerpt(scheme) + "\" not supported"};
        return outcome_;
    }
    started_on_https_ = scheme == "https";
    // Every header is checked before anything is sent, so a bad one fails the request without
    // touching the network.
    for (const auto& [name, value] : options_.headers) {
        if (!sendable_header(name, value)) {
            outcome_.error =
                TransferError{"the header `" + printable_excerpt(name) + "` cannot be sent"};
            return outcome_;
        }
    }

    // The road is decided once, for the first URL: redirects keep it.
    Ref<GProxyResolver> resolver(
        route_.kind == ProxyRoute::Kind::proxy
            ? g_simple_proxy_resolver_new(gio_proxy_uri(route_).c_str(), nullptr)
            : g_simple_proxy_resolver_new(nullptr, nullptr));
    // With timeout and idle-timeout set to 0, libsoup's own timers are off; this class's timers
    // enforce the limits instead.
    session_.reset(soup_session_new_with_options("proxy-resolver", resolver.get(), "timeout", 0,
                                                 "idle-timeout", 0, nullptr));
    // The body comes as the server sent it (no Accept-Encoding is offered),
    // so sizes and signatures are the package's own.
    soup_session_remove_feature_by_type(session_.get(), SOUP_TYPE_CONTENT_DECODER);

    const TransferLimits& limits = options_.limits;
    // A zero limit means no limit; the same holds for the connect timeout and the speed rule.
    if (limits.total_timeout.count() > 0) {
        total_timer_ = add_timer(limits.total_timeout, &Transfer::on_total_timeout);
    }
    if (limits.low_speed_bytes_per_second > 0 && limits.low_speed_window.count() > 0) {
        // A first sample at the start gives the speed a baseline before the first tick.
        samples_.emplace_back(start_, 0);
        speed_timer_ = add_timer(kSpeedTick, &Transfer::on_speed_tick);
    }
    // The loop below blocks the calling thread and may run any callback on each iteration. It
    // stops only once end has run and every started send or read has reported back, so no callback
    // can reach a destroyed Transfer.
    start_hop(std::move(uri));
    while (!ending_ || in_flight_ > 0) g_main_context_iteration(context_, TRUE);

    // An exception overrides any earlier error and any stop the handler asked for.
    if (failure_) {
        outcome_.error = TransferError{describe_failure(failure_)};
        outcome_.stopped = false;
    }
    return outcome_;
}

void Transfer::start_hop(UriRef uri) {
    // The previous hop's message sends no further signals into this Transfer, because its handlers
    // are disconnected before it is replaced.
    if (message_) g_signal_handlers_disconnect_by_data(message_.get(), this);
    uri_ = std::move(uri);
    message_.reset(soup_message_new_from_uri("GET", uri_.get()));
    SoupMessage* message = message_.get();
    // Redirects are followed here, where the scheme rule and the count
    // are kept.
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* request = soup_message_get_request_headers(message);
    // The User-Agent and Accept defaults are added only when the caller's headers lack them; the
    // caller's own fields go in between, in their given order.
    if (!options_.user_agent.empty() && !has_header(options_.headers, "User-Agent")) {
        soup_message_headers_append(request, "User-Agent", options_.user_agent.c_str());
    }
    for (const auto& [name, value] : options_.headers) {
        soup_message_headers_append(request, name.c_str(), value.c_str());
    }
    if (!options_.default_accept.empty() && !has_header(options_.headers, "Accept")) {
        soup_message_headers_append(request, "Accept", options_.default_accept.c_str());
    }
    g_signal_connect(message, "network-event", G_CALLBACK(&Transfer::on_network_event), this);
    g_signal_connect(message, "wrote-headers", G_CALLBACK(&Transfer::on_wrote_headers), this);
    g_signal_connect(message, "got-headers", G_CALLBACK(&Transfer::on_got_headers), this);
    g_signal_connect(message, "accept-certificate", G_CALLBACK(&Transfer::on_accept_certificate),
                     this);
    g_signal_connect(message, "authenticate", G_CALLBACK(&Transfer::on_authenticate), this);

    // Per-hop state is reset so that a redirect's hop judges its own head, certificate and length;
    // the connect timer restarts for each hop.
    hop_start_ = Clock::now();
    request_written_ = false;
    server_head_.reset();
    refused_certificate_ = GTlsCertificateFlags(0);
    length_ = {};
    body_bytes_ = 0;
    drop_timer(connect_timer_);
    if (options_.limits.connect_timeout.count() > 0) {
        connect_timer_ = add_timer(options_.limits.connect_timeout, &Transfer::on_connect_timeout);
    }
    // Counted before the call, so the wait loop in run covers the send.
    ++in_flight_;
    soup_session_send_async(session_.get(), message, G_PRIORITY_DEFAULT, cancellable_.get(),
                            &Transfer::on_sent, this);
}

void Transfer::on_sent(GObject* source, GAsyncResult* result, gpointer self) {
    auto* t = static_cast<Transfer*>(self);
    GError* error = nullptr;
    GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    --t->in_flight_;
    // Ownership of the stream and the error is taken here, so both are released however sent
    // returns or throws.
    Ref<GInputStream> owned(stream);
    ErrorRef failure(error);
    try {
        t->sent(stream, error);
    } catch (...) {
        t->fail(std::current_exception());
    }
    // Unless the body is being read, the response ends here.
    if (stream && t->body_.get() != stream) discard(stream);
}

void Transfer::sent(GInputStream* stream, GError* error) {
    // A response or a failure ends the connect phase, so the connect limit no longer applies.
    drop_timer(connect_timer_);
    // A send that completes after end is dropped; run's loop only waits for it to report back.
    if (ending_) return;
    if (!stream) {
        end(describe_send_error(error));
        return;
    }
    if (!server_head_) {
        // libsoup gives the status of a proxy's refusal to open a tunnel as
        // the message's; no head of the server's arrived.
        end("CONNECT tunnel failed, response " +
            std::to_string(soup_message_get_status(message_.get())));
        return;
    }
    // Checked before the redirect test, so even a redirect with an unreadable length fails.
    length_ = content_length_of(server_head_->headers);
    if (length_.kind == LengthKind::invalid) {
        end("Invalid Content-Length: value");
        return;
    }
    // A redirect status without a Location is delivered as the final response, body and all.
    if (is_redirect(server_head_->status)) {
        if (auto location = server_head_->header("Location")) {
            follow(*location);
            return;
        }
    }
    // A moved-from optional stays engaged, hence the reset that follows.
    outcome_.head = std::move(server_head_);
    server_head_.reset();
    // The caller may refuse the body after seeing the head; that stops the transfer without an
    // error.
    if (handler_.on_head && !handler_.on_head(*outcome_.head)) {
        outcome_.stopped = true;
        end();
        return;
    }
    // body_ takes its own reference, because on_sent's owned pointer releases the stream when it
    // returns; holding it also makes on_sent skip the discard for this stream.
    body_.reset(G_INPUT_STREAM(g_object_ref(stream)));
    read_next();
}

void Transfer::follow(std::string_view location) {
    if (++redirects_ > kMaxRedirects) {
        end("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
        return;
    }
    const std::string target(location);
    GError* error = nullptr;
    UriRef next(g_uri_parse_relative(uri_.get(), target.c_str(), kUriFlags, &error));
    ErrorRef failure(error);
    const char* host = next ? g_uri_get_host(next.get()) : nullptr;
    if (!next || !host || !*host) {
        end("the redirect leads to no URL: " + printable_excerpt(target));
        return;
    }
    const std::string scheme = g_uri_get_scheme(next.get());
    if (scheme != "http" && scheme != "https") {
        end("the redirect leads to an unsupported protocol: " + printable_excerpt(target));
        return;
    }
    // The rule looks only at the first URL. A transfer that began on http may move between http
    // and https freely; one that began on https may not leave it.
    if (started_on_https_ && scheme != "https") {
        end("refused a redirect from https to http: " + printable_excerpt(target));
        return;
    }
    start_hop(std::move(next));
}

// Each read stays counted in flight until on_read runs; reads are chained one after another, never
// two at once.
void Transfer::read_next() {
    ++in_flight_;
    g_input_stream_read_bytes_async(body_.get(), kChunkBytes, G_PRIORITY_DEFAULT,
                                    cancellable_.get(), &Transfer::on_read, this);
}

void Transfer::on_read(GObject* source, GAsyncResult* result, gpointer self) {
    auto* t = static_cast<Transfer*>(self);
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    --t->in_flight_;
    ErrorRef failure(error);
    try {
        t->received(bytes, error);
    } catch (...) {
        t->fail(std::current_exception());
    }
    // The chunk is released after received returns, so on_chunk must copy whatever it keeps.
    if (bytes) g_bytes_unref(bytes);
}

void Transfer::received(GBytes* bytes, GError* error) {
    // After end, a completed read is ignored, and the cancelled cancellable stops the chain.
    if (ending_) return;
    if (!bytes) {
        // A body announced with a length past 64 bits has no known end: the
        // connection's end is the body's end, as for one without a length.
        if (length_.kind == LengthKind::too_large && error &&
            g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT)) {
            end();
            return;
        }
        end(describe_body_error(error));
        return;
    }
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
    if (size == 0) {
        // libsoup ends a body cut short of its Content-Length like a
        // complete one.
        if (length_.kind == LengthKind::valid && body_bytes_ < length_.value) {
            // Example: Content-Length 100 with 60 bytes read gives "transfer closed with 40 bytes
            // remaining to read".
            end("transfer closed with " + std::to_string(length_.value - body_bytes_) +
                " bytes remaining to read");
            return;
        }
        end();
        return;
    }
    // Body bytes count toward both the speed and the current hop's total.
    progress_bytes_ += size;
    body_bytes_ += size;
    if (handler_.on_chunk && !handler_.on_chunk({data, size})) {
        outcome_.stopped = true;
        end();
        return;
    }
    read_next();
}

// Every ending goes through here. Only the first error is recorded, since later calls return
// early, and cancelling makes every pending send or read finish with an error so that in_flight_
// drains to zero.
void Transfer::end(std::optional<std::string> error) {
    if (ending_) return;
    ending_ = true;
    if (error) outcome_.error = TransferError{std::move(*error)};
    g_cancellable_cancel(cancellable_.get());
}

void Transfer::fail(std::exception_ptr failure) {
    // Keeps the first exception and then ends; if end has already run, only the exception is
    // recorded.
    if (!failure_) failure_ = std::move(failure);
    end();
}

void Transfer::finish() {
    drop_timer(connect_timer_);
    drop_timer(total_timer_);
    drop_timer(speed_timer_);
    // Handlers are disconnected before the abort, so libsoup's teardown cannot call into a
    // Transfer that is being destroyed.
    if (message_) g_signal_handlers_disconnect_by_data(message_.get(), this);
    discard(body_.get());
    body_.reset();
    if (session_) soup_session_abort(session_.get());
    message_.reset();
    session_.reset();
    uri_.reset();
    // Whatever libsoup and GIO still had queued for the request runs now,
    // before the context goes.
    for (int i = 0; i < 1000 && g_main_context_pending(context_); ++i) {
        // At most 1000 rounds, so a source that keeps rescheduling itself cannot hold the
        // destructor forever.
        g_main_context_iteration(context_, FALSE);
    }
    cancellable_.reset();
    // Popping restores the thread default that was current before the constructor pushed this
    // context.
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    context_ = nullptr;
}

std::string Transfer::connect_target() const {
    if (route_.kind == ProxyRoute::Kind::proxy) {
        // "scheme://host:port"
        const std::string authority = route_.proxy.substr(route_.proxy.find("://") + 3);
        const auto colon = authority.rfind(':');
        return "proxy " + authority.substr(0, colon) + " port " + authority.substr(colon + 1);
    }
    // g_uri_get_port gives -1 when the URL names no port, hence the scheme's default.
    const int port = g_uri_get_port(uri_.get());
    const std::string scheme = g_uri_get_scheme(uri_.get());
    return printable_excerpt(g_uri_get_host(uri_.get())) + " port " +
           std::to_string(port > 0 ? port : (scheme == "https" ? 443 : 80));
}

// Elapsed time is counted from the current hop's start, not from the transfer's start.
std::string Transfer::failed_to_connect(std::string_view why) const {
    const auto elapsed =
        std::chrono::duration_cast<milliseconds>(Clock::now() - hop_start_).count();
    return "Failed to connect to " + connect_target() + " after " + std::to_string(elapsed) +
           " ms: " + std::string(why);
}

// Errors meaning the peer closed the connection before the expected data arrived.
bool is_closed_early(const GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE);
}

std::string Transfer::describe_send_error(const GError* error) const {
    const std::string text =
        printable_excerpt(error && error->message ? error->message : "unknown error");
    // A refused certificate explains the failure better than GIO's generic TLS error, so it is
    // checked first.
    if (refused_certificate_) return describe_certificate(refused_certificate_);
    // Before the request is written, failures are about reaching the server: name resolution, the
    // TLS handshake or the connection itself.
    if (!request_written_) {
        if (error && error->domain == G_RESOLVER_ERROR) {
            return route_.kind == ProxyRoute::Kind::proxy
                       ? "Could not resolve proxy: " + text
                       : "Could not resolve host: " + printable_excerpt(g_uri_get_host(uri_.get()));
        }
        if (error && error->domain == G_TLS_ERROR) return "SSL connect error: " + text;
        return failed_to_connect(text);
    }
    if (g_error_matches(error, SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_ENCODING)) {
        // libsoup refuses a head whose body framing it cannot read, the
        // head unseen; an unreadable length is the usual cause.
        if (content_length_of(response_headers(message_.get())).kind == LengthKind::invalid) {
            return "Invalid Content-Length: value";
        }
    }
    // A connection closed after the request was written and before any head arrived reads as an
    // empty reply.
    if (is_closed_early(error)) return "Empty reply from server";
    // A head libsoup could not read ("Header too big", ...).
    if (error && error->domain == SOUP_SESSION_ERROR) return "Weird server reply: " + text;
    return "Failure when receiving data from the peer: " + text;
}

std::string Transfer::describe_body_error(const GError* error) const {
    // Example: Content-Length 10 with 4 bytes read gives "transfer closed with 6 bytes remaining
    // to read"; without a valid length, the missing count is unknown.
    if (is_closed_early(error)) {
        if (length_.kind == LengthKind::valid && length_.value > body_bytes_) {
            return "transfer closed with " + std::to_string(length_.value - body_bytes_) +
                   " bytes remaining to read";
        }
        return "transfer closed with outstanding read data remaining";
    }
    // Other body errors keep GIO's message, cut down to printable text.
    return "Failure when receiving data from the peer: " +
           printable_excerpt(error && error->message ? error->message : "unknown error");
}

// Keepalive is set once the TCP connection exists and before any TLS on it, and only when the idle
// limit is positive; the interval is optional on top of it.
void Transfer::on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream* connection,
                                gpointer self) {
    auto* t = static_cast<Transfer*>(self);
    const TransferLimits& limits = t->options_.limits;
    if (event != G_SOCKET_CLIENT_CONNECTED || limits.keepalive_idle.count() <= 0 ||
        !G_IS_SOCKET_CONNECTION(connection))
        return;
    GSocket* socket = g_socket_connection_get_socket(G_SOCKET_CONNECTION(connection));
    g_socket_set_keepalive(socket, TRUE);
    g_socket_set_option(socket, IPPROTO_TCP, TCP_KEEPIDLE,
                        static_cast<gint>(limits.keepalive_idle.count()), nullptr);
    if (limits.keepalive_interval.count() > 0) {
        g_socket_set_option(socket, IPPROTO_TCP, TCP_KEEPINTVL,
                            static_cast<gint>(limits.keepalive_interval.count()), nullptr);
    }
}

void Transfer::on_wrote_headers(SoupMessage*, gpointer self) {
    auto* t = static_cast<Transfer*>(self);
    // Once the request head is written, the connect phase is over: the connect timer goes and the
    // speed rule starts judging.
    t->request_written_ = true;
    drop_timer(t->connect_timer_);
}

void Transfer::on_got_headers(SoupMessage* message, gpointer self) {
    auto* t = static_cast<Transfer*>(self);
    try {
        ResponseHead head;
        head.status = static_cast<int>(soup_message_get_status(message));
        head.headers = response_headers(message);
        // A rough size of the head for the speed: 16 for the status line, plus name, value and 4
        // separator bytes per field; one field with a 4-byte name and a 6-byte value counts 16 +
        // 14 = 30.
        std::uint64_t bytes = 16;
        for (const auto& [name, value] : head.headers) bytes += name.size() + value.size() + 4;
        t->progress_bytes_ += bytes;
        t->server_head_ = std::move(head);
    } catch (...) {
        t->fail(std::current_exception());
    }
}

gboolean Transfer::on_accept_certificate(SoupMessage* message, GTlsCertificate* certificate,
                                         GTlsCertificateFlags errors, gpointer self) {
    auto* t = static_cast<Transfer*>(self);
    constexpr auto identity = G_TLS_CERTIFICATE_BAD_IDENTITY;
    auto allowed = GTlsCertificateFlags(0);
    // accept_invalid_certs excuses every validation problem except the name;
    // accept_invalid_hostnames excuses only the name.
    if (t->options_.accept_invalid_certs) {
        allowed = GTlsCertificateFlags(allowed | (G_TLS_CERTIFICATE_VALIDATE_ALL & ~identity));
    }
    if (t->options_.accept_invalid_hostnames) allowed = GTlsCertificateFlags(allowed | identity);
    GUri* uri = soup_message_get_uri(message);
    const char* host = g_uri_get_host(uri);
    // A failed chain need not come with every other problem listed: the
    // name is checked on its own before the chain alone is excused.
    if (t->options_.accept_invalid_certs && !t->options_.accept_invalid_hostnames &&
        !(errors & identity)) {
        // The name is checked against the URL's host and port, with 443 when none is given.
        const int port = g_uri_get_port(uri);
        Ref<GSocketConnectable> name(
            g_network_address_new(host, static_cast<guint16>(port > 0 ? port : 443)));
        errors = GTlsCertificateFlags(
            errors | (g_tls_certificate_verify(certificate, name.get(), nullptr) & identity));
    }
    try {
        // A name mismatch is forgiven when the certificate has no alternative names and its common
        // name equals the host.
        if ((errors & identity) && common_name_names_host(certificate, host ? host : "")) {
            errors = GTlsCertificateFlags(errors & ~identity);
        }
    } catch (...) {
        t->fail(std::current_exception());
        return FALSE;
    }
    // Example: UNKNOWN_CA with accept_invalid_certs but not accept_invalid_hostnames falls within
    // allowed, so refused is 0 and the certificate is accepted; a BAD_IDENTITY found by the verify
    // above stays refused.
    const auto refused = GTlsCertificateFlags(errors & ~allowed);
    if (refused == 0) return TRUE;
    t->refused_certificate_ = refused;
    // Returning FALSE makes libsoup fail the send, and describe_send_error then reports
    // refused_certificate_.
    return FALSE;
}

// A proxy asking for credentials gets the route's, once per request
// (as the web view answers it); a second question means they were wrong.
gboolean Transfer::on_authenticate(SoupMessage*, SoupAuth* auth, gboolean retrying, gpointer self) {
    auto* t = static_cast<Transfer*>(self);
    const ProxyRoute& route = t->route_;
    // Server authentication, routes without a proxy and empty credentials all get no answer,
    // leaving libsoup's response as it is.
    if (retrying || !soup_auth_is_for_proxy(auth) || route.kind != ProxyRoute::Kind::proxy ||
        (route.username.empty() && route.password.empty()))
        return FALSE;
    soup_auth_authenticate(auth, route.username.c_str(), route.password.c_str());
    return TRUE;
}

gboolean Transfer::on_connect_timeout(gpointer self) {
    auto* t = static_cast<Transfer*>(self);
    // Returning G_SOURCE_REMOVE destroys the source; only add_timer's reference is dropped here,
    // and the pointer is cleared so drop_timer does not touch it again.
    g_source_unref(t->connect_timer_);
    t->connect_timer_ = nullptr;
    try {
        t->end(t->failed_to_connect("Timeout was reached"));
    } catch (...) {
        t->fail(std::current_exception());
    }
    return G_SOURCE_REMOVE;
}

gboolean Transfer::on_total_timeout(gpointer self) {
    auto* t = static_cast<Transfer*>(self);
    g_source_unref(t->total_timer_);
    t->total_timer_ = nullptr;
    try {
        // Example: a 30000 ms limit reached after 500 of 2000 bytes reads "Operation timed out
        // after 30000 milliseconds with 500 out of 2000 bytes received".
        std::string text = "Operation timed out after " +
                           std::to_string(t->options_.limits.total_timeout.count()) +
                           " milliseconds with " + std::to_string(t->body_bytes_);
        if (t->length_.kind == LengthKind::valid) {
            text += " out of " + std::to_string(t->length_.value);
        }
        t->end(text + " bytes received");
    } catch (...) {
        t->fail(std::current_exception());
    }
    return G_SOURCE_REMOVE;
}

gboolean Transfer::on_speed_tick(gpointer self) {
    auto* t = static_cast<Transfer*>(self);
    try {
        return t->speed_tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    } catch (...) {
        t->fail(std::current_exception());
        // The tick source stays even after a failure; speed_tick returns early once ending_ is
        // set, and finish destroys the source.
        return G_SOURCE_CONTINUE;
    }
}

// The low-speed rule: the average speed over the last few seconds stayed
// under the floor for a whole window. Connecting has its own limit; the
// clock runs once the request is written.
bool Transfer::speed_tick() {
    if (ending_) return true;
    const auto now = Clock::now();
    samples_.emplace_back(now, progress_bytes_);
    while (samples_.size() > 2 && now - samples_[1].first >= kSpeedAverage) samples_.pop_front();
    // While connecting, slow progress is not counted against the window.
    if (!request_written_) {
        slow_since_.reset();
        return true;
    }
    const auto& [then, bytes_then] = samples_.front();
    const double seconds = std::chrono::duration<double>(now - then).count();
    // Example: 5 s between the front sample and now with 2500 bytes gained gives 500 bytes/s;
    // against a floor of 1000, the slow clock starts, and the request ends once that clock has run
    // for the whole window.
    const double speed =
        seconds > 0 ? static_cast<double>(progress_bytes_ - bytes_then) / seconds : 0;
    const TransferLimits& limits = options_.limits;
    // A speed at or above the floor resets the slow clock, so the window must pass without a
    // single recovering tick.
    if (speed >= limits.low_speed_bytes_per_second) {
        slow_since_.reset();
        return true;
    }
    if (!slow_since_) slow_since_ = now;
    if (now - *slow_since_ >= limits.low_speed_window) {
        end("Operation too slow. Less than " + std::to_string(limits.low_speed_bytes_per_second) +
            " bytes/sec transferred the last " + std::to_string(limits.low_speed_window.count()) +
            " seconds");
    }
    return true;
}

Outcome perform_get(const std::string& url, const RequestOptions& options,
                    const ResponseHandler& handler) {
    // The resolver is asked once per call to get, and only about the first URL.
    ProxyRoute route =
        options.proxy_resolver ? route_for(options.proxy_resolver(url)) : ProxyRoute{};
    // An environment answer defers to the proxy variables for this URL's scheme and host; a URL
    // that cannot be parsed goes direct here and is rejected later by run.
    if (route.kind == ProxyRoute::Kind::environment) {
        GUri* parsed = g_uri_parse(url.c_str(), kUriFlags, nullptr);
        if (parsed) {
            const char* host = g_uri_get_host(parsed);
            route = environment_route(g_uri_get_scheme(parsed), host ? host : "");
            g_uri_unref(parsed);
        } else {
            route.kind = ProxyRoute::Kind::direct;
        }
    }
    // An unusable route fails before any context or session is made.
    if (route.kind == ProxyRoute::Kind::unusable) {
        Outcome outcome;
        outcome.error = TransferError{route.reason};
        return outcome;
    }
    Transfer transfer(options, handler, std::move(route));
    return transfer.run(url);
}

}  // namespace

// The callers' handlers, the proxy resolver and the allocations of a
// request may throw; the caller hears of it as the request's error.
Outcome get(const std::string& url, const RequestOptions& options,
            const ResponseHandler& handler) noexcept {
    // Any exception from perform_get, including one thrown while building the Transfer, becomes
    // the outcome's error.
    try {
        return perform_get(url, options, handler);
    } catch (...) {
        Outcome outcome;
        outcome.error = TransferError{describe_failure(std::current_exception())};
        return outcome;
    }
}

// Standard reason phrases for status codes; an unknown code such as 299 gives an empty view.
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
