/*
 * Parses the updater section (under "plugins") of the app configuration into UpdaterSettings, and
 * turns transfer settings into network request options. The section is either an object with
 * camelCase or hyphenated keys, or an array of exactly 8 values in a fixed order. Fields hides
 * that difference and refuses any key the JSON reader saw twice, using the document's list of
 * duplicate-key pointers. parse_updater_settings reads and checks every value before filling the
 * result, then refuses any non-https endpoint unless insecure transport was enabled.
 */
#include "updates/release/settings.h"

#include <algorithm>

#include "net/desktop_proxy.h"

namespace tovi::updates {
namespace {

using nlohmann::json;

constexpr std::string_view kPrefix = "invalid `updater` configuration: ";
constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Every configuration error built here carries kPrefix; only the insecure-endpoint error below is
// returned without it.
Unexpected<UpdateError> invalid(const std::string& what) {
    return update_error(std::string(kPrefix) + what);
}

// A key of the section or of its `windows` object, with the hyphenated
// name that is accepted in its place.
struct Key {
    std::string_view name;
    // Fields::find skips an empty alternative, so a key without one is looked up by its name
    // alone.
    std::string_view alternative;  // empty: none
};

// The order is the order of the array form.
constexpr Key kInsecureTransport{"dangerousInsecureTransportProtocol",
                                 "dangerous-insecure-transport-protocol"};
constexpr Key kInvalidCerts{"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"};
constexpr Key kInvalidHostnames{"dangerousAcceptInvalidHostnames",
                                "dangerous-accept-invalid-hostnames"};
// Indexes 3 and 4 of the array form; neither has a hyphenated spelling.
constexpr Key kEndpoints{"endpoints", ""};
constexpr Key kPubkey{"pubkey", ""};
constexpr Key kRequireSignedVersion{"requireSignedVersion", "require-signed-version"};
constexpr Key kAllowDowngrades{"allowDowngrades", "allow-downgrades"};
constexpr Key kWindows{"windows", ""};
// installMode and installerArgs are read from the windows value, at indexes 0 and 1 when that
// value is itself an array.
constexpr Key kInstallMode{"installMode", "install-mode"};
constexpr Key kInstallerArgs{"installerArgs", "installer-args"};

// Integer, unsigned and floating-point values all reach the default branch and are described as "a
// number".
std::string type_name(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::string:
            return "a string";
        case json::value_t::array:
            return "an array";
        case json::value_t::object:
            return "an object";
        case json::value_t::discarded:
            return "nothing";
        default:
            return "a number";
    }
}

std::string ticked(std::string_view s) {
    return "`" + std::string(s) + "`";
}

// Duplicates are pointer strings; find builds each candidate as its pointer plus "/" plus the key
// name and searches the list linearly.
bool is_duplicate(const std::vector<std::string>& duplicates, const std::string& pointer) {
    return std::find(duplicates.begin(), duplicates.end(), pointer) != duplicates.end();
}

// The values of the section (or of `windows`), whichever form it has.
class Fields {
  public:
    Fields(const json& container, std::string pointer, const std::vector<std::string>& dups)
        : container_(container), pointer_(std::move(pointer)), duplicates_(dups) {}

    // The value under `key` (object form) or at `index` (array form);
    // nullptr when absent. A key given twice is an error.
    UpdateResult<const json*> find(const Key& key, std::size_t index) const {
        // In the array form the key and the duplicate list play no part: the value at `index` is
        // returned, never nullptr, even when it is JSON null, so a null boolean there is a type
        // error rather than false.
        if (container_.is_array()) return &container_.at(index);
        const json* found = nullptr;
        // Both spellings are checked against the duplicate list before their lookup, because the
        // JSON reader keeps only the last of two identical keys.
        for (std::string_view name : {key.name, key.alternative}) {
            if (name.empty()) continue;
            const std::string name_text(name);
            if (is_duplicate(duplicates_, pointer_ + "/" + name_text)) {
                return invalid(ticked(name) + " is given more than once");
            }
            auto it = container_.find(name_text);
            if (it == container_.end()) continue;
            // Writing both spellings is refused even with equal values, e.g. "allowDowngrades"
            // together with "allow-downgrades".
            if (found != nullptr) {
                return invalid(ticked(key.name) + " is given twice (as " + ticked(key.name) +
                               " and " + ticked(key.alternative) + ")");
            }
            found = &*it;
        }
        return found;
    }

  private:
    // Fields holds references to the container and the duplicate list and must not outlive the
    // configuration document they come from.
    const json& container_;
    std::string pointer_;
    const std::vector<std::string>& duplicates_;
};

// An absent key reads as false, so each boolean setting is off unless written.
UpdateResult<bool> read_bool(const Fields& fields, const Key& key, std::size_t index) {
    auto v = fields.find(key, index);
    if (!v) return unexpected(v.error());
    if (*v == nullptr) return false;
    if (!(*v)->is_boolean()) {
        return invalid(ticked(key.name) + " must be a boolean, not " + type_name(**v));
    }
    return (*v)->get<bool>();
}

// An absent key or an empty array gives no endpoints; entries keep their order, and the first bad
// entry fails the whole list.
UpdateResult<std::vector<url::Url>> read_endpoints(const Fields& fields) {
    std::vector<url::Url> endpoints;
    auto v = fields.find(kEndpoints, 3);
    if (!v) return unexpected(v.error());
    if (*v == nullptr) return endpoints;
    if (!(*v)->is_array()) {
        return invalid("`endpoints` must be an array of URL strings, not " + type_name(**v));
    }
    for (const json& item : **v) {
        if (!item.is_string()) {
            return invalid("every entry of `endpoints` must be a URL string, not " +
                           type_name(item));
        }
        const auto& text = item.get_ref<const std::string&>();
        auto parsed = url::parse(text);
        if (!parsed) {
            return invalid("the endpoint " + ticked(text) + " is not an absolute URL (" +
                           parsed.error().message + ")");
        }
        endpoints.push_back(std::move(*parsed));
    }
    return endpoints;
}

// `pointer` is the path of the windows value itself, so duplicate checks inside it use paths below
// that value.
UpdateResult<std::optional<WindowsSettings>> read_windows(const Fields& fields,
                                                          const std::string& pointer,
                                                          const std::vector<std::string>& dups) {
    auto v = fields.find(kWindows, 7);
    if (!v) return unexpected(v.error());
    // An absent or null windows value gives no Windows settings at all rather than default ones.
    if (*v == nullptr || (*v)->is_null()) return std::optional<WindowsSettings>{};
    if (!(*v)->is_object()) {
        return invalid("`windows` must be an object, not " + type_name(**v));
    }
    Fields windows(**v, pointer, dups);
    WindowsSettings out;

    auto mode = windows.find(kInstallMode, 0);
    if (!mode) return unexpected(mode.error());
    if (*mode != nullptr) {
        const json& m = **mode;
        if (!m.is_string()) {
            return invalid("`windows.installMode` must be a string, not " + type_name(m));
        }
        const auto& name = m.get_ref<const std::string&>();
        // Mode names are matched exactly and case-sensitively; "BasicUi" is refused.
        if (name == "basicUi") {
            out.install_mode = InstallMode::basic_ui;
        } else if (name == "quiet") {
            out.install_mode = InstallMode::quiet;
        } else if (name == "passive") {
            out.install_mode = InstallMode::passive;
        } else {
            return invalid(
                "`windows.installMode` must be one of `basicUi`, `quiet` or "
                "`passive`, not " +
                ticked(name));
        }
    }

    auto args = windows.find(kInstallerArgs, 1);
    if (!args) return unexpected(args.error());
    if (*args != nullptr) {
        const json& a = **args;
        if (!a.is_array()) {
            return invalid("`windows.installerArgs` must be an array of strings, not " +
                           type_name(a));
        }
        for (const json& item : a) {
            if (!item.is_string()) {
                return invalid("every entry of `windows.installerArgs` must be a string, not " +
                               type_name(item));
            }
            // Installer arguments keep their configured order.
            out.installer_args.push_back(item.get<std::string>());
        }
    }
    return std::optional<WindowsSettings>(std::move(out));
}

// The section's value, refusing a section that is written twice (the JSON
// reader would silently keep the last one).
UpdateResult<const json*> locate_section(const config::JsonDocument& config) {
    // A repeated "plugins" or updater section is refused before any lookup, since the reader would
    // have silently kept the last copy.
    for (const auto& dup : config.duplicate_keys) {
        if (dup == "/plugins" || dup == updater_section_pointer) {
            return invalid("the section is given more than once");
        }
    }
    const json& root = config.value;
    // A missing root object, "plugins" object or "updater" key all give the same message.
    if (!root.is_object()) return invalid("the section is missing");
    auto plugins = root.find("plugins");
    if (plugins == root.end() || !plugins->is_object()) return invalid("the section is missing");
    auto section = plugins->find("updater");
    if (section == plugins->end()) return invalid("the section is missing");
    return &*section;
}

}  // namespace

// Every value is read and checked before any setting is filled, so errors come in array-form order
// and the result is returned only when all of them pass.
UpdateResult<UpdaterSettings> parse_updater_settings(const config::JsonDocument& config) {
    auto located = locate_section(config);
    if (!located) return unexpected(located.error());
    const json& section = **located;
    const std::string pointer(updater_section_pointer);

    if (section.is_array()) {
        // Example: an array of 7 values fails with "not 7"; array length alone decides which value
        // is which.
        if (section.size() != 8) {
            return invalid("the array form must hold exactly 8 values, not " +
                           std::to_string(section.size()));
        }
    } else if (!section.is_object()) {
        return invalid("the section must be an object, not " + type_name(section));
    }
    const Fields fields(section, pointer, config.duplicate_keys);

    UpdaterSettings settings;
    auto insecure = read_bool(fields, kInsecureTransport, 0);
    if (!insecure) return unexpected(insecure.error());
    auto certs = read_bool(fields, kInvalidCerts, 1);
    if (!certs) return unexpected(certs.error());
    auto hostnames = read_bool(fields, kInvalidHostnames, 2);
    if (!hostnames) return unexpected(hostnames.error());
    auto endpoints = read_endpoints(fields);
    if (!endpoints) return unexpected(endpoints.error());

    auto pubkey = fields.find(kPubkey, 4);
    if (!pubkey) return unexpected(pubkey.error());
    // pubkey is the only required value; every other one has a default.
    if (*pubkey == nullptr) return invalid("`pubkey` is missing");
    if (!(*pubkey)->is_string()) {
        return invalid("`pubkey` must be a string, not " + type_name(**pubkey));
    }

    auto require_version = read_bool(fields, kRequireSignedVersion, 5);
    if (!require_version) return unexpected(require_version.error());
    auto downgrades = read_bool(fields, kAllowDowngrades, 6);
    if (!downgrades) return unexpected(downgrades.error());
    // The suffix gives the path of the windows value in whichever form the section uses, so
    // duplicate checks inside it line up.
    auto windows = read_windows(fields, pointer + (section.is_array() ? "/7" : "/windows"),
                                config.duplicate_keys);
    if (!windows) return unexpected(windows.error());

    settings.endpoints = std::move(*endpoints);
    settings.transfer.insecure_transport = *insecure;
    settings.transfer.accept_invalid_certs = *certs;
    settings.transfer.accept_invalid_hostnames = *hostnames;
    settings.verification.pubkey = (*pubkey)->get<std::string>();
    settings.verification.require_signed_version = *require_version;
    settings.allow_downgrades = *downgrades;
    settings.windows = std::move(*windows);

    // Only the exact scheme "https" passes; with insecure transport enabled every scheme is
    // accepted.
    if (!settings.transfer.insecure_transport) {
        for (const auto& endpoint : settings.endpoints) {
            if (endpoint.scheme() != "https") return update_error(std::string(kInsecureEndpoint));
        }
    }
    return settings;
}

// The manifest and package kinds differ only in the default Accept type and the total timeout
// taken from the bounds; headers, certificate flags and the other limits are shared.
net::RequestOptions request_options(const TransferSettings& transfer, RequestKind kind) {
    const TransferBounds& bounds = transfer.bounds;
    net::RequestOptions options;
    options.user_agent = std::string(updater_user_agent);
    options.headers = transfer.headers;
    options.default_accept =
        kind == RequestKind::manifest ? "application/json" : "application/octet-stream";
    options.accept_invalid_certs = transfer.accept_invalid_certs;
    options.accept_invalid_hostnames = transfer.accept_invalid_hostnames;
    options.limits.connect_timeout = bounds.connect_timeout;
    options.limits.low_speed_bytes_per_second = bounds.low_speed_bytes_per_second;
    options.limits.low_speed_window = bounds.low_speed_window;
    options.limits.keepalive_idle = bounds.keepalive_idle;
    options.limits.keepalive_interval = bounds.keepalive_interval;
    options.limits.total_timeout =
        kind == RequestKind::manifest ? bounds.manifest_timeout : bounds.package_timeout;
    // The road the web view takes: on a network that lets only the
    // desktop's proxy out, updates arrive the way the page does.
    options.proxy_resolver = net::desktop_proxy_lookup;
    return options;
}

}  // namespace tovi::updates
