#pragma once
// Host parsing: domains (through IDNA), IPv4, IPv6 and opaque hosts, each
// answered in its serialized form.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "url/url.h"

namespace tovi::url {

struct Host {
    HostKind kind = HostKind::none;
    std::string serialized;  // "example.com", "1.2.3.4", "[::1]", "" for the empty host
};

// `input` is the raw host text between the authority's delimiters, in UTF-8.
// Special URLs get domain/IP parsing; others (is_opaque) get opaque hosts.
Expected<Host, ParseError> parse_host(std::string_view input, bool is_opaque);

// Pieces exposed for tests and the host parser itself.
Expected<std::array<std::uint16_t, 8>, ParseError> parse_ipv6(std::string_view input);
void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out);
Expected<std::uint32_t, ParseError> parse_ipv4(std::string_view input);
void serialize_ipv4(std::uint32_t address, std::string& out);
bool ends_in_a_number(std::string_view input);

bool is_forbidden_host_code_point(unsigned char c);
bool is_forbidden_domain_code_point(unsigned char c);

}  // namespace tovi::url
