/*
 * Decides whether a TLS certificate that lacks alternative names still names a host through its
 * subject's common name. A small RFC 4514 reader splits the subject text that GIO returns into
 * type and value pairs. only_common_name then picks the single CN among them.
 * common_name_names_host holds each array and string returned by GIO in an owning pointer, so each
 * one is released on every return path.
 */
#include "net/certificate_name.h"

#include <gio/gio.h>

#include <memory>
#include <vector>

#include "base/ascii.h"

namespace tovi::net {
namespace {

struct Attribute {
    std::string type;
    std::string value;
};

// RFC 4514: attributes separated by unescaped ',' or '+', each
// "type=value"; in values, "\" escapes a special character or starts two
// hex digits.
std::optional<std::vector<Attribute>> attributes_of(std::string_view dn) {
    std::vector<Attribute> out;
    Attribute current;
    bool in_value = false;
    for (std::size_t i = 0; i < dn.size(); ++i) {
        const char c = dn[i];
        if (!in_value) {
            if (c == '=') {
                in_value = true;
            } else if (c == ',' || c == '+' || c == '\\') {
                return std::nullopt;
            } else if (c != ' ' || !current.type.empty()) {
                current.type += c;
            }
            continue;
        }
        if (c == '\\') {
            if (i + 1 >= dn.size()) return std::nullopt;
            const int hi = hex_digit_value(dn[i + 1]);
            const int lo = i + 2 < dn.size() ? hex_digit_value(dn[i + 2]) : -1;
            // Two hex digits give one byte, so "\2C" yields ','; otherwise the next character is
            // taken literally, as in "\,".
            if (hi >= 0 && lo >= 0) {
                current.value += static_cast<char>(hi * 16 + lo);
                i += 2;
            } else {
                current.value += dn[i + 1];
                i += 1;
            }
        } else if (c == ',' || c == '+') {
            out.push_back(std::move(current));
            current = {};
            in_value = false;
        } else {
            current.value += c;
        }
    }
    // Text that ends inside a type, as in "CN=a,O" or "CN=a,", cannot be read; only the empty
    // string reads as no attributes at all.
    if (!in_value) return dn.empty() ? std::optional(out) : std::nullopt;
    out.push_back(std::move(current));
    return out;
}

struct Free {
    void operator()(void* p) const { g_free(p); }
};

struct PtrArrayUnref {
    void operator()(GPtrArray* a) const { g_ptr_array_unref(a); }
};

}  // namespace

std::optional<std::string> only_common_name(std::string_view distinguished_name) {
    const auto attributes = attributes_of(distinguished_name);
    if (!attributes) return std::nullopt;
    std::optional<std::string> found;
    for (const Attribute& a : *attributes) {
        if (!ascii_iequals(a.type, "CN") && a.type != "2.5.4.3") continue;
        if (found) return std::nullopt;
        found = a.value;
    }
    return found;
}

bool common_name_names_host(GTlsCertificate* certificate, std::string_view host) {
    if (host.empty()) return false;
    std::unique_ptr<GPtrArray, PtrArrayUnref> dns(g_tls_certificate_get_dns_names(certificate));
    std::unique_ptr<GPtrArray, PtrArrayUnref> ips(g_tls_certificate_get_ip_addresses(certificate));
    // Any DNS or IP alternative name rules out the common name fallback entirely.
    if ((dns && dns->len > 0) || (ips && ips->len > 0)) return false;
    std::unique_ptr<char, Free> subject(g_tls_certificate_get_subject_name(certificate));
    if (!subject) return false;
    const auto name = only_common_name(subject.get());
    // A name with an embedded NUL, which a "\00" escape can produce, never matches.
    return name && name->find('\0') == std::string::npos && ascii_iequals(*name, host);
}

}  // namespace tovi::net
