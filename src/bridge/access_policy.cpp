/*
 * Decides whether a bridge call may run by matching its command, window and web view labels and
 * document origin against a compiled policy. decide classifies the document as local or remote
 * with origin_of and serialises its URL. It then applies the deny table first, then the optional
 * application-command pass, and finally the grant table, returning every grant that matched.
 * glob_match supplies whole-string matching for labels and remote URL patterns, and
 * compiled_access_policy builds the one policy the shell ships.
 */
#include "bridge/access_policy.h"

#include <algorithm>

namespace tovi::bridge {

namespace {

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return glob_match(p, label); });
}

bool origin_matches(const OriginRule& rule, OriginKind call_kind, std::string_view document_url) {
    if (rule.kind != call_kind) return false;
    // A local rule carries no pattern, so any local document satisfies it.
    if (rule.kind == OriginKind::local) return true;
    return glob_match(rule.url_pattern, document_url);
}

bool is_application_command(const AccessPolicy& policy, std::string_view command) {
    const auto& names = policy.application_commands;
    return std::find(names.begin(), names.end(), command) != names.end();
}

Grant main_window_local_grant() {
    // Window "main" only, with no web view pattern and no scope reference.
    return Grant{OriginRule{OriginKind::local, {}}, {"main"}, {}, std::nullopt};
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with single-star backtracking: linear in practice and
    // never recursive, whatever the pattern.
    std::size_t p = 0, t = 0;
    // star is the position of the last '*' seen, and resume is the text position up to which that
    // star currently swallows bytes. Tracing "a*c" against "abc": 'a' matches, '*' sets star=1 and
    // resume=1, 'b' fails against 'c', the star takes 'b', and 'c' matches.
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            // Backtracks only to the most recent star, letting it absorb one more byte before
            // retrying the rest of the pattern.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

OriginKind origin_of(const LocalOrigins& origins, std::string_view document_url) {
    auto parsed = url::parse(document_url);
    // An unparseable URL counts as remote, so only remote rules can ever apply to it.
    if (!parsed) return OriginKind::remote;
    const url::Url& doc = *parsed;

    if (origins.content_scheme && doc.scheme() == origins.content_scheme->first &&
        doc.host() == origins.content_scheme->second) {
        return OriginKind::local;
    }
    if (origins.frontend_dist) {
        const url::Url& dist = *origins.frontend_dist;
        // port() is empty for a scheme's default port, so ":443" and no port
        // compare equal for https.
        if (doc.scheme() == dist.scheme() && doc.host() == dist.host() &&
            doc.port() == dist.port()) {
            return OriginKind::local;
        }
    }
    const auto& served = origins.served_schemes;
    if (std::find(served.begin(), served.end(), doc.scheme()) != served.end()) {
        return OriginKind::local;
    }
    return OriginKind::remote;
}

Decision decide(const AccessPolicy& policy, const Call& call) {
    const OriginKind kind = origin_of(policy.origins, call.document_url);
    // Remote patterns see the serialised URL, so spelling variants of one
    // address (case of the host, a default port) cannot slip past a deny.
    auto parsed = url::parse(call.document_url);
    // Falls back to the raw text when parsing fails, so patterns still see something to match.
    const std::string document = parsed ? parsed->href() : std::string(call.document_url);
    auto refuse = [&] { return tovi::unexpected(Refusal{not_allowed_message(call.command)}); };

    // Denies are checked before anything else and ignore labels, so a matching deny beats every
    // grant.
    if (auto denied = policy.denies.find(call.command); denied != policy.denies.end()) {
        for (const Grant& entry : denied->second) {
            if (origin_matches(entry.origin, kind, document)) return refuse();
        }
    }

    // An empty grant list is still a success: the call passes with no scope references.
    if (!policy.application_check && is_application_command(policy, call.command)) {
        return std::vector<Grant>{};
    }

    auto listed = policy.grants.find(call.command);
    if (listed == policy.grants.end()) return refuse();
    std::vector<Grant> kept;
    for (const Grant& grant : listed->second) {
        // Either label is enough; the window and web view patterns are alternatives, not both
        // required.
        const bool label_fits = any_matches(grant.windows, call.window_label) ||
                                any_matches(grant.webviews, call.webview_label);
        if (label_fits && origin_matches(grant.origin, kind, document)) {
            kept.push_back(grant);
        }
    }
    // A command listed with no fitting grant is refused just like an unlisted one.
    if (kept.empty()) return refuse();
    return kept;
}

AccessPolicy compiled_access_policy(std::optional<url::Url> frontend_dist) {
    AccessPolicy policy;
    for (std::string_view command :
         {std::string_view("install_update"), std::string_view("pending_update"), listen_command,
          unlisten_command}) {
        policy.grants.emplace(std::string(command), std::vector<Grant>{main_window_local_grant()});
    }
    // Set, so the update commands still need the grants made above.
    policy.application_check = true;
    policy.application_commands = {"pending_update", "install_update"};
    policy.catalogue = {
        ComponentPermissions{
            "app",
            {
                Permission{"allow-pending-update", {"pending_update"}, {}},
                Permission{"deny-pending-update", {}, {"pending_update"}},
                Permission{"allow-install-update", {"install_update"}, {}},
                Permission{"deny-install-update", {}, {"install_update"}},
            },
            {},
        },
        ComponentPermissions{
            "event",
            {
                Permission{"allow-listen", {std::string(listen_command)}, {}},
                Permission{"allow-unlisten", {std::string(unlisten_command)}, {}},
            },
            {},
        },
    };
    // The compiled-in URL is the only source of local origins; content_scheme and served_schemes
    // stay empty.
    policy.origins.frontend_dist = std::move(frontend_dist);
    return policy;
}

}  // namespace tovi::bridge
