#pragma once
// The updater component's settings: the validated `updater` section of the
// compiled-in configuration.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "config/json_document.h"
#include "net/http_client.h"
#include "updates/release/transfer_bounds.h"
#include "updates/signatures/verify.h"
#include "updates/update_error.h"
#include "url/url.h"

namespace tovi::updates {

enum class InstallMode { basic_ui, quiet, passive };

struct WindowsSettings {
    InstallMode install_mode = InstallMode::passive;
    std::vector<std::string> installer_args;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// How requests of the check and the download are made.
struct TransferSettings {
    Headers headers;  // configured request headers (none as compiled)
    bool accept_invalid_certs = false;
    bool accept_invalid_hostnames = false;
    bool insecure_transport = false;
    TransferBounds bounds;  // never configured: the defaults ship
};

struct UpdaterSettings {
    std::vector<url::Url> endpoints;
    TransferSettings transfer;
    VerificationSettings verification;
    bool allow_downgrades = false;
    std::optional<WindowsSettings> windows;
};

// Where the section lives in the configuration document.
inline constexpr std::string_view updater_section_pointer = "/plugins/updater";

// Validates the `updater` section of the configuration document (object, or
// the eight-value array form), including the https rule for endpoints.
UpdateResult<UpdaterSettings> parse_updater_settings(const config::JsonDocument& config);

// The product token of the updater component, the user agent of all its
// requests.
inline constexpr std::string_view updater_user_agent = "tovi-updater/0.8.0";

// What a request fetches: the check asks for the manifest, the download
// for the package.
enum class RequestKind { manifest, package };

// Options for one request of the check or the download: the configured
// headers, the kind's Accept unless those hold one, the certificate
// relaxations, the time bounds with the kind's overall ceiling, and the
// desktop's proxy resolver (so the request blocks on it: worker threads only).
net::RequestOptions request_options(const TransferSettings& transfer, RequestKind kind);

}  // namespace tovi::updates
