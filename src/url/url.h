#pragma once
// Our WHATWG URL Standard parser and serializer.
//
// parse() accepts any byte string (invalid UTF-8, NULs, huge inputs) and
// answers with a URL or a ParseError; nothing throws out of this library.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace tovi::url {

enum class HostKind { none, domain, ipv4, ipv6, opaque, empty };

struct ParseError {
    std::string message;
};

// Tuple origin of a special URL (scheme, host, port). Opaque origins are
// represented by the absence of an Origin.
struct Origin {
    std::string scheme;                 // "https"
    std::string host;                   // serialized host, "[::1]" for IPv6
    std::optional<std::uint16_t> port;  // absent when it is the scheme's default
    std::string serialize() const;      // "https://example.com:8443"
    bool operator==(const Origin&) const = default;
};

class Url {
  public:
    // The full serialization (the standard's "href").
    const std::string& href() const { return href_; }

    std::string_view scheme() const;  // lower case, without ':'
    std::string_view username() const;
    std::string_view password() const;
    HostKind host_kind() const { return host_kind_; }
    std::string_view host() const;  // serialized host, empty when there is none
    std::optional<std::uint16_t> port() const { return port_; }  // absent if default/none
    std::string_view path() const;                               // serialized path
    std::optional<std::string_view> query() const;               // without the leading '?'
    std::optional<std::string_view> fragment() const;            // without the leading '#'

    bool has_opaque_path() const { return opaque_path_; }  // "cannot be a base"
    bool is_special() const { return special_; }
    std::optional<Origin> origin() const;

    bool operator==(const Url& o) const { return href_ == o.href_; }

  private:
    friend class UrlBuilder;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    std::string href_;
    // Component positions in href_; every *_end_ is exclusive.
    std::size_t scheme_end_ = 0;  // index of ':'
    std::size_t username_begin_ = 0, username_end_ = 0;
    std::size_t password_begin_ = 0, password_end_ = 0;
    std::size_t host_begin_ = 0, host_end_ = 0;
    std::size_t path_begin_ = 0, path_end_ = 0;  // "/." guard of a hostless path excluded
    std::size_t query_begin_ = npos;             // index of '?'
    std::size_t fragment_begin_ = npos;          // index of '#'
    std::optional<std::uint16_t> port_;
    HostKind host_kind_ = HostKind::none;
    bool opaque_path_ = false;
    bool special_ = false;
};

Expected<Url, ParseError> parse(std::string_view input);
Expected<Url, ParseError> parse(std::string_view input, const Url& base);

// The standard's "domain to ASCII" with beStrict false, for hosts of special
// URLs; exposed for the toascii conformance data.
Expected<std::string, ParseError> domain_to_ascii(std::string_view domain);

// Default port of a special scheme, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace tovi::url
