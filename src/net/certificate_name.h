#pragma once
// Whether a server certificate names the host by its subject's common name.
//
// Certificates name their hosts in the subject alternative name extension;
// a certificate without one names its host only in the common name, which
// GnuTLS no longer reads for IP addresses but libcurl-era clients (and
// self-made certificates for "https://127.0.0.1") still rely on. The HTTP
// client accepts such a certificate for exactly the host it names, and only
// when it has no alternative names at all.

#include <optional>
#include <string>
#include <string_view>

// GIO's certificate type, as gio/gio.h declares it.
typedef struct _GTlsCertificate GTlsCertificate;

namespace tovi::net {

// The one common name in a distinguished name as GnuTLS writes it
// ("CN=127.0.0.1,O=Example"), its escapes undone; nothing when there is
// none, more than one, or the text cannot be read.
std::optional<std::string> only_common_name(std::string_view distinguished_name);

// True if `certificate` has no subject alternative name and its common
// name is `host` (compared without regard to case; no wildcards).
bool common_name_names_host(GTlsCertificate* certificate, std::string_view host);

}  // namespace tovi::net
