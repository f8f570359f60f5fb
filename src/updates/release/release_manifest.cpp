/*
 * Decodes a parsed release-manifest JSON document into a ReleaseManifest, checking the type of
 * each field and failing with the first UpdateError found. decode_release_manifest reads the
 * version (from "version" or "name"), the optional notes and pub_date, the optional "platforms"
 * object, and the optional top-level url and signature. Every platform entry must carry a url and
 * a signature string, and without "platforms" both top-level fields are required. package_for then
 * picks one target key's package from the decoded manifest, and platform keys are quoted in
 * messages through printable_excerpt, capped at kQuotedBytes.
 */
#include "updates/release/release_manifest.h"

#include "net/printable_excerpt.h"

namespace tovi::updates {
namespace {

using nlohmann::json;

// Every name and value in this document is the server's; messages quote
// them this short.
constexpr std::size_t kQuotedBytes = 64;

// Returns a pointer into `object`, or nullptr when the name is absent; the pointer stays valid
// only while the document it points into lives.
const json* member(const json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A member that may be absent or null; nullptr for both.
UpdateResult<const json*> optional_string(const json& object, const char* name) {
    const json* v = member(object, name);
    // An absent member and an explicit null both give nullptr, so callers treat them alike; the
    // cast gives the expected pointer type rather than a bare nullptr.
    if (v == nullptr || v->is_null()) return static_cast<const json*>(nullptr);
    if (!v->is_string()) {
        return update_error(std::string("invalid type for `") + name +
                            "`: expected a string or null");
    }
    return v;
}

// `where` is appended to the field name in the message: empty for the top-level url, " of platform
// `key`" for a platform entry.
UpdateResult<url::Url> package_url(const std::string& text, const std::string& where) {
    auto parsed = url::parse(text);
    if (!parsed) {
        return update_error("invalid value for `url`" + where + ": " + parsed.error().message);
    }
    return std::move(*parsed);
}

UpdateResult<Version> release_version(const json& document) {
    const json* version = member(document, "version");
    const json* name = member(document, "name");
    // Both spellings together are refused even when they hold the same text, so neither silently
    // wins.
    if (version != nullptr && name != nullptr) {
        return update_error("the release version is given twice (as `version` and `name`)");
    }
    // "name" is accepted in place of "version" when it is the only one given.
    if (version == nullptr) version = name;
    if (version == nullptr) {
        return update_error("the `version` field was not set on the updater response");
    }
    if (!version->is_string()) {
        return update_error("invalid type for `version`: expected a string");
    }
    // Leading "v" characters are removed before parsing, so "v1.4.0" and "1.4.0" decode to the
    // same version.
    auto parsed = parse_version(strip_leading_v(version->get_ref<const std::string&>()));
    if (!parsed) {
        return update_error("invalid value for `version`: " +
                            net::printable_excerpt(parsed.error()));
    }
    return std::move(*parsed);
}

UpdateResult<PlatformEntry> platform_entry(const std::string& name, const json& entry) {
    // The server's key is shortened before it goes into any message; the full key is still used as
    // the map key by the caller.
    const std::string key = net::printable_excerpt(name, kQuotedBytes);
    const std::string where = " of platform `" + key + "`";
    if (!entry.is_object()) {
        return update_error("invalid platform entry `" + key + "`: expected an object");
    }
    const json* url = member(entry, "url");
    if (url == nullptr) {
        return update_error("the `url` field was not set for platform `" + key + "`");
    }
    if (!url->is_string()) return update_error("invalid type for `url`" + where);
    const json* signature = member(entry, "signature");
    if (signature == nullptr) {
        return update_error("the `signature` field was not set for platform `" + key + "`");
    }
    if (!signature->is_string()) return update_error("invalid type for `signature`" + where);
    // The URL is parsed only after both fields are known to be strings, so a missing signature is
    // reported before a malformed URL.
    auto parsed = package_url(url->get<std::string>(), where);
    if (!parsed) return unexpected(parsed.error());
    return PlatformEntry{std::move(*parsed), signature->get<std::string>()};
}

}  // namespace

// Fields are checked in a fixed order (version, notes, pub_date, platforms, url, signature) and
// the first failure is returned; no partial manifest escapes.
UpdateResult<ReleaseManifest> decode_release_manifest(const json& document) {
    if (!document.is_object()) {
        return update_error("the updater response is not a JSON object");
    }
    ReleaseManifest manifest;

    auto version = release_version(document);
    if (!version) return unexpected(version.error());
    manifest.version = std::move(*version);

    auto notes = optional_string(document, "notes");
    if (!notes) return unexpected(notes.error());
    if (*notes != nullptr) manifest.notes = (*notes)->get<std::string>();

    auto pub_date = optional_string(document, "pub_date");
    if (!pub_date) return unexpected(pub_date.error());
    // A present pub_date must be valid RFC 3339; a malformed one fails the whole manifest rather
    // than being dropped.
    if (*pub_date != nullptr) {
        auto parsed = parse_rfc3339((*pub_date)->get_ref<const std::string&>());
        if (!parsed) return update_error("invalid value for `pub_date`: " + parsed.error());
        manifest.pub_date = std::move(*parsed);
    }

    // A null "platforms" is treated like an absent one, which makes the manifest a single-package
    // one.
    if (const json* platforms = member(document, "platforms");
        platforms != nullptr && !platforms->is_null()) {
        if (!platforms->is_object()) {
            return update_error("invalid type for `platforms`: expected an object or null");
        }
        std::map<std::string, PlatformEntry> entries;
        // One malformed entry under any key fails the decode, so no target gets an update from
        // that manifest.
        for (const auto& [key, value] : platforms->items()) {
            auto entry = platform_entry(key, value);
            if (!entry) return unexpected(entry.error());
            // An object's items yield each key once, so emplace keeps every entry.
            entries.emplace(key, std::move(*entry));
        }
        manifest.platforms = std::move(entries);
    }

    // The top-level url and signature are type-checked and parsed even in a per-platform manifest,
    // where package_for never uses them.
    auto url = optional_string(document, "url");
    if (!url) return unexpected(url.error());
    if (*url != nullptr) {
        auto parsed = package_url((*url)->get<std::string>(), "");
        if (!parsed) return unexpected(parsed.error());
        manifest.url = std::move(*parsed);
    }
    auto signature = optional_string(document, "signature");
    if (!signature) return unexpected(signature.error());
    if (*signature != nullptr) manifest.signature = (*signature)->get<std::string>();

    // Only a single-package manifest needs both top-level fields; a per-platform manifest may omit
    // them.
    if (!manifest.platforms) {
        if (!manifest.url) {
            return update_error("the `url` field was not set on the updater response");
        }
        if (!manifest.signature) {
            return update_error("the `signature` field was not set on the updater response");
        }
    }
    return manifest;
}

std::optional<PlatformEntry> package_for(const ReleaseManifest& manifest,
                                         const std::string& target_key) {
    // With "platforms" present only an exact key match counts and the top-level package is never a
    // fallback: entries for "linux-x86_64" and a key "linux-x86_64-app" give nullopt, and the
    // caller can try its next key.
    if (manifest.platforms) {
        auto it = manifest.platforms->find(target_key);
        if (it == manifest.platforms->end()) return std::nullopt;
        return it->second;
    }
    // Both fields are set whenever decode succeeded without platforms; the entry is built from
    // copies of them.
    if (manifest.url && manifest.signature)
        return PlatformEntry{*manifest.url, *manifest.signature};
    return std::nullopt;
}

}  // namespace tovi::updates
