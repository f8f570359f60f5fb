/*
 * Looks for a newer release. check_for_update works out the bundle folder from the executable,
 * then asks each configured endpoint in turn, after filling the running version, target, arch and
 * bundle type into its URL. ask_endpoint reads a 2xx body whole into memory, within the manifest
 * byte bound, parses it as JSON, decodes a release manifest from it and sorts the result into one
 * Kind. That Kind decides whether the loop tries the next endpoint or stops. A decoded manifest
 * then becomes an AvailableUpdate, but only when its version is newer and it has a package for one
 * of the target keys.
 */
#include "updates/release/check.h"

#include <new>

#include "net/http_client.h"
#include "net/printable_excerpt.h"
#include "os/process.h"
#include "updates/release/body_limit.h"
#include "updates/release/release_manifest.h"

namespace tovi::updates {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    // Searching resumes after the inserted text, so a replacement that itself contains `from` is
    // not replaced again.
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// Control bytes, '+', DEL and every non-ASCII byte are escaped; '+' would
// otherwise read as a blank in a query.
std::string percent_encode_version(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        // Each escaped byte becomes '%' followed by the hex digits of its high and low four bits;
        // '+' (0x2B) becomes "%2B", and 0x7F becomes "%7F".
        if (byte <= 0x1F || byte == 0x2B || byte >= 0x7F) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

// Rust-like parent: none for an empty path or a bare root.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& p) {
    // "/" and "" give nullopt. "/opt/app/bin" gives "/opt/app", and a bare "bin" gives an empty
    // path rather than nullopt.
    if (p.empty() || !p.has_relative_path()) return std::nullopt;
    return p.parent_path();
}

std::string fallback_list(const std::vector<std::string>& keys) {
    std::string out = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) out += ", ";
        out += "\"" + keys[i] + "\"";
    }
    return out + "]";
}

// One endpoint's answer, as far as the check's decision goes.
struct EndpointAnswer {
    // Only failed and invalid_manifest record an error and let the next endpoint be tried.
    // not_success moves on without recording one, and the other three end the search.
    enum class Kind { failed, not_success, no_content, end_with_error, invalid_manifest, manifest };
    Kind kind;
    std::string error;
    nlohmann::json document;
    std::optional<ReleaseManifest> manifest;
};

EndpointAnswer ask_endpoint(const std::string& url, const TransferSettings& transfer) {
    using Kind = EndpointAnswer::Kind;
    const std::uint64_t max_bytes = transfer.bounds.manifest_max_bytes;
    std::string body;
    bool too_large = false;
    bool out_of_memory = false;
    net::ResponseHandler handler;
    handler.on_head = [&](const net::ResponseHead& head) {
        // Only a 2xx answer other than 204 has a body worth reading.
        if (head.status < 200 || head.status > 299 || head.status == 204) return false;
        // An unparsable Content-Length counts as no announcement: the reserve falls back to
        // max_bytes, and only chunk_fits bounds the body.
        std::optional<std::uint64_t> length;
        if (auto value = head.header("Content-Length")) length = parse_content_length(*value);
        if (!announced_length_fits(length, max_bytes)) {
            too_large = true;
            return false;
        }
        // Room for the whole body at once: appending never reallocates, so
        // the manifest never takes more than the bound.
        try {
            body.reserve(static_cast<std::size_t>(length ? *length : max_bytes));
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
            return false;
        }
        return true;
    };
    handler.on_chunk = [&](std::span<const std::uint8_t> chunk) {
        // The check comes before the append, so the body never holds more than max_bytes.
        if (!chunk_fits(body.size(), chunk.size(), max_bytes)) {
            too_large = true;
            return false;
        }
        try {
            body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
            return false;
        }
        return true;
    };
    const net::Outcome outcome =
        net::get(url, request_options(transfer, RequestKind::manifest), handler);
    // This comes first because either handler may set it, and it has to outrank the head status
    // and any transport error.
    if (out_of_memory) {
        // The manifest is held whole; a body too large for memory ends the
        // check like any other unreadable body.
        return {Kind::end_with_error, "Not enough memory to read the release manifest", {}, {}};
    }

    // Without a head nothing was answered, so the next endpoint is worth asking.
    if (!outcome.head) {
        return {Kind::failed, outcome.error ? outcome.error->message : "request failed", {}, {}};
    }
    const int status = outcome.head->status;
    // on_head declined these bodies; here they only make the loop move on.
    if (status < 200 || status > 299) return {Kind::not_success, {}, {}, {}};
    if (status == 204) return {Kind::no_content, {}, {}, {}};
    // An oversized manifest is an unusable 2xx body, like a broken one: the
    // endpoint answered, so the check ends rather than asking the next.
    if (too_large) {
        return {Kind::end_with_error,
                "The release manifest is larger than " + describe_size(max_bytes),
                {},
                {}};
    }
    // A transport error after a usable 2xx head means a partial body, which ends the check instead
    // of being parsed.
    if (outcome.error) return {Kind::end_with_error, outcome.error->message, {}, {}};

    nlohmann::json document;
    try {
        document = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        // The parser's message quotes the token it stopped in, which may be
        // most of the body.
        return {Kind::end_with_error, net::printable_excerpt(e.what()), {}, {}};
    } catch (const std::bad_alloc&) {
        return {Kind::end_with_error, "Not enough memory to read the release manifest", {}, {}};
    }
    auto manifest = decode_release_manifest(document);
    // A manifest that parses as JSON but fails to decode is the one unusable 2xx body that still
    // lets the next endpoint be tried.
    if (!manifest) return {Kind::invalid_manifest, manifest.error().message, {}, {}};
    return {Kind::manifest, {}, std::move(document), std::move(*manifest)};
}

}  // namespace

// For "/x/App.app/Contents/MacOS/app", the folder contains "Contents/MacOS", so two more parents
// give "/x/App.app". For "/opt/app/app", the bundle is just "/opt/app".
UpdateResult<std::filesystem::path> bundle_path_for(const std::filesystem::path& executable) {
    const std::string failure = "Failed to determine updater package extract path.";
    auto folder = parent_of(executable);
    if (!folder) return update_error(failure);
    if (folder->string().find("Contents/MacOS") == std::string::npos) return *folder;
    auto contents = parent_of(*folder);
    if (!contents) return update_error(failure);
    auto bundle = parent_of(*contents);
    if (!bundle) return update_error(failure);
    return *bundle;
}

std::string template_endpoint(std::string_view href, const Version& running,
                              const CheckContext& context) {
    const std::string version = percent_encode_version(running.to_string());
    std::string text(href);
    // The encoded forms go first because a parsed URL's href may carry the braces as %7B and %7D.
    // Only the version is percent-encoded; target, arch and bundle type are inserted as given.
    replace_all(text, "%7B%7Bcurrent_version%7D%7D", version);
    replace_all(text, "%7B%7Btarget%7D%7D", context.target);
    replace_all(text, "%7B%7Barch%7D%7D", context.arch);
    replace_all(text, "%7B%7Bbundle_type%7D%7D", context.bundle_type);
    replace_all(text, "{{current_version}}", version);
    replace_all(text, "{{target}}", context.target);
    replace_all(text, "{{arch}}", context.arch);
    replace_all(text, "{{bundle_type}}", context.bundle_type);
    return text;
}

std::vector<std::string> target_keys(const CheckContext& context) {
    // The most specific key comes first: target "linux", arch "x86_64" and bundle type "deb" give
    // "linux-x86_64-deb", then "linux-x86_64".
    return {context.target + "-" + context.arch + "-" + context.bundle_type,
            context.target + "-" + context.arch};
}

UpdateResult<std::optional<AvailableUpdate>> check_for_update(const CheckContext& context) {
    using Kind = EndpointAnswer::Kind;
    const UpdaterSettings& settings = context.settings;
    if (settings.endpoints.empty()) {
        return update_error("Updater does not have any endpoints set.");
    }
    std::filesystem::path executable;
    // A given executable path takes the place of asking the OS for the running one.
    if (context.executable) {
        executable = *context.executable;
    } else {
        auto exe = os::current_exe();
        if (!exe) return update_error(exe.error().message);
        executable = std::move(*exe);
    }
    auto bundle_path = bundle_path_for(executable);
    if (!bundle_path) return unexpected(bundle_path.error());

    // A manifest clears the errors of earlier endpoints. When every endpoint fails, the last
    // recorded error is reported, and when all of them only answered non-2xx, the generic message
    // below is.
    std::optional<std::string> last_error;
    std::optional<EndpointAnswer> found;
    for (const url::Url& endpoint : settings.endpoints) {
        auto request_url =
            url::parse(template_endpoint(endpoint.href(), context.running_version, context));
        // A template that yields an unparsable URL ends the whole check instead of skipping that
        // endpoint.
        if (!request_url) return update_error(request_url.error().message);

        EndpointAnswer answer = ask_endpoint(request_url->href(), settings.transfer);
        switch (answer.kind) {
            case Kind::failed:
            case Kind::invalid_manifest:
                last_error = std::move(answer.error);
                continue;
            case Kind::not_success:
                continue;
            case Kind::no_content:
                return std::optional<AvailableUpdate>{};
            case Kind::end_with_error:
                return update_error(std::move(answer.error));
            case Kind::manifest:
                last_error.reset();
                found = std::move(answer);
                break;
        }
        // Only the manifest case reaches this break; the other cases have already continued or
        // returned.
        break;
    }
    if (last_error) return update_error(std::move(*last_error));
    if (!found) return update_error("Could not fetch a valid release JSON from the remote");

    const ReleaseManifest& manifest = *found->manifest;
    // A release that is not newer is no update at all rather than an error.
    if (!is_newer_release(manifest.version, context.running_version, settings.allow_downgrades)) {
        return std::optional<AvailableUpdate>{};
    }

    const std::vector<std::string> keys = target_keys(context);
    // The first key with a package wins, so a bundle-type-specific package beats the generic one.
    for (const std::string& key : keys) {
        auto package = package_for(manifest, key);
        if (!package) continue;
        AvailableUpdate update;
        update.version = manifest.version.to_string();
        update.current_version = context.running_version.to_string();
        update.published_at = manifest.pub_date;
        update.notes = manifest.notes;
        update.target_key = key;
        update.package_url = std::move(package->url);
        update.signature = std::move(package->signature);
        update.manifest = std::move(found->document);
        update.transfer = settings.transfer;
        update.verification = settings.verification;
        // Moving out is fine here, since this iteration returns right after.
        update.bundle_path = std::move(*bundle_path);
        update.identifier = context.identifier;
        return std::optional<AvailableUpdate>(std::move(update));
    }
    return update_error("None of the fallback platforms `" + fallback_list(keys) +
                        "` were found in the response `platforms` object");
}

}  // namespace tovi::updates
