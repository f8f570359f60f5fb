#pragma once
// Who may call what over the page bridge. The policy is data compiled into
// the shell; decide() judges every call afresh against it (nothing cached).
//
// The shell serves no content of its own: there is no custom URL scheme for
// shipped assets and no scheme it answers itself, so the only local origin a
// document can have is the one of the compiled-in frontendDist URL. The
// fields for the other two kinds of local origin stay, empty, so the rule
// reads the same as the policy it implements.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "shell/bridge.h"
#include "url/url.h"

namespace tovi::bridge {

// Event subscription is decided under the shell bridge's command names.
using shell::listen_command;
using shell::unlisten_command;

enum class OriginKind { local, remote };

// Where a grant or deny entry applies: local pages, or remote pages whose
// document URL matches a glob pattern ("https://*.example.com/*").
struct OriginRule {
    OriginKind kind = OriginKind::local;
    std::string url_pattern;  // remote only
};

struct Grant {
    OriginRule origin;
    std::vector<std::string> windows;   // glob patterns, matched against the whole label
    std::vector<std::string> webviews;  // glob patterns, matched against the whole label
    std::optional<std::string> scope;   // reference into the scope table
    bool operator==(const Grant&) const = default;
};

// Command name -> entries. The deny table has the same shape.
using GrantTable = std::map<std::string, std::vector<Grant>, std::less<>>;

struct ScopeTable {
    std::map<std::string, nlohmann::json> by_reference;
    std::map<std::string, nlohmann::json> global_by_component;
};

// The named permissions from which the grant table was derived at build
// time. Carried along for inspection; decide() never reads it.
struct Permission {
    std::string identifier;  // "allow-pending-update"
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};
struct PermissionSet {
    std::string identifier;
    std::vector<std::string> permissions;
};
struct ComponentPermissions {
    std::string component;  // "app" for the application itself
    std::vector<Permission> permissions;
    std::vector<PermissionSet> sets;
};

// What makes a document local besides the compiled-in cloud origin.
struct LocalOrigins {
    std::optional<url::Url> frontend_dist;  // compiled-in, never the runtime endpoint
    // Scheme and host of a shell-owned content scheme ("app", "localhost").
    std::optional<std::pair<std::string, std::string>> content_scheme;
    std::vector<std::string> served_schemes;  // schemes the shell answers itself
};

struct AccessPolicy {
    GrantTable grants;
    GrantTable denies;
    ScopeTable scopes;
    // Set: the application's own commands go through the grant table like
    // any other. Unset: they pass after the deny check.
    bool application_check = true;
    std::vector<std::string> application_commands;
    std::vector<ComponentPermissions> catalogue;
    LocalOrigins origins;
};

// One bridge call as the shell sees it. document_url is the URL of the
// document that is really showing in the calling web view.
struct Call {
    std::string_view command;
    std::string_view window_label;
    std::string_view webview_label;
    std::string_view document_url;
};

struct Refusal {
    std::string message;  // "Command X not allowed by ACL"
};

// The grants that admitted the call; their scope references tell the
// handler which scope values apply.
using Decision = Expected<std::vector<Grant>, Refusal>;

// The policy compiled into the shell: the two update commands and event
// subscription, for local pages in the window `main` only.
AccessPolicy compiled_access_policy(std::optional<url::Url> frontend_dist);

OriginKind origin_of(const LocalOrigins& origins, std::string_view document_url);

Decision decide(const AccessPolicy& policy, const Call& call);

// Whole-string glob: '*' any run of bytes, '?' one byte, everything else literal.
bool glob_match(std::string_view pattern, std::string_view text);

// Refusal texts are the shell bridge's own, so a refusal reads the same
// whichever layer gives it and never echoes more of the name than it shows.
using shell::not_allowed_message;
using shell::not_found_message;

}  // namespace tovi::bridge
