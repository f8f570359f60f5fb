/*
 * Reads the JSON manifest at the top of a bundle folder and uses it twice: to judge whether an
 * installed folder may be replaced, and whether an unpacked package is the announced release. Both
 * checks go through read_bundle_manifest, and manifest texts reach error messages only through
 * printable_quote.
 */
#include "updates/install/bundle_manifest.h"

#include <nlohmann/json.hpp>

#include "os/read_file.h"
#include "updates/version.h"

namespace tovi::updates {
namespace fs = std::filesystem;

namespace {

// A bundle manifest is three short strings; anything larger is not one.
constexpr std::size_t kMaxManifestSize = 16 * 1024;

std::string not_updatable(const fs::path& bundle, std::string_view why) {
    return bundle.string() + " is not an updatable install of this app: " + std::string(why);
}

// A short printable rendering of a text that came from a file we did not
// write, for error messages.
std::string printable_quote(std::string_view text) {
    constexpr std::size_t kMax = 64;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < kMax; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out += (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ? static_cast<char>(c) : '?';
    }
    // The ellipsis marks dropped bytes only: a text of exactly 64 bytes is shown whole.
    if (text.size() > kMax) out += "...";
    return out + "\"";
}

}  // namespace

UpdateResult<BundleManifest> read_bundle_manifest(const fs::path& bundle) {
    const fs::path path = bundle / bundle_manifest_name;
    auto text = os::read_regular_file(path, kMaxManifestSize);
    if (!text) return update_error(path.string() + " " + text.error().reason);
    // With no callback and exceptions off, malformed JSON gives a discarded value instead of
    // throwing, which the next check catches.
    nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return update_error(path.string() + ": not a JSON object");
    BundleManifest manifest;
    // Each pair binds a member name to the field it fills; the first missing, non-string or empty
    // member ends the read, so a manifest returns only with all three set.
    for (auto [name, field] :
         {std::pair{"identifier", &manifest.identifier}, std::pair{"version", &manifest.version},
          std::pair{"target", &manifest.target}}) {
        auto member = document.find(name);
        if (member == document.end() || !member->is_string() ||
            member->get_ref<const std::string&>().empty())
            return update_error(path.string() + ": \"" + name + "\" is missing or not a text");
        *field = member->get<std::string>();
    }
    return manifest;
}

bool under_system_package_path(const fs::path& bundle) {
    std::error_code ec;
    // Resolves symbolic links in the existing part of the path, so a link leading into /usr counts
    // as /usr; on failure the path is only tidied lexically.
    fs::path real = fs::weakly_canonical(bundle, ec);
    if (ec) real = bundle.lexically_normal();
    // Compares whole components: /usr holds /usr/lib and /usr itself, but not /usrlocal.
    auto inside = [&real](const fs::path& root) {
        auto r = real.begin();
        for (auto part = root.begin(); part != root.end(); ++part, ++r)
            if (r == real.end() || *r != *part) return false;
        return true;
    };
    // Checked first, since /usr would otherwise match it.
    if (inside("/usr/local")) return false;
    for (const char* root : {"/usr", "/snap", "/nix/store", "/gnu/store"})
        if (inside(root)) return true;
    return false;
}

UpdateResult<void> check_updatable_install(const fs::path& bundle, std::string_view identifier) {
    // Checked before the manifest is read, so a package-manager install is refused even when its
    // manifest names this app.
    if (under_system_package_path(bundle))
        return update_error(not_updatable(
            bundle, "it lies in a folder of the system's package manager, which updates it"));
    auto manifest = read_bundle_manifest(bundle);
    if (!manifest)
        return update_error(not_updatable(bundle, "it holds no readable " +
                                                      std::string(bundle_manifest_name) + " (" +
                                                      manifest.error().message + ")"));
    if (manifest->identifier != identifier)
        return update_error(not_updatable(bundle, "its " + std::string(bundle_manifest_name) +
                                                      " names another app, " +
                                                      printable_quote(manifest->identifier)));
    return {};
}

UpdateResult<void> check_package_bundle(const fs::path& unpacked, std::string_view identifier,
                                        std::string_view version, std::string_view target_key) {
    auto manifest = read_bundle_manifest(unpacked);
    if (!manifest)
        return update_error("The update package holds no valid " +
                            std::string(bundle_manifest_name) + " at its top");
    if (manifest->identifier != identifier)
        return update_error("The update package is another app, " +
                            printable_quote(manifest->identifier) + ", not " +
                            printable_quote(identifier));
    // Exactly the announced version, build metadata included: a package that
    // is not what the manifest announced would be found and installed again
    // at every check.
    auto packed = parse_version(strip_leading_v(manifest->version));
    auto announced = parse_version(strip_leading_v(version));
    // When both strings parse after strip_leading_v, the parsed versions are compared; if either
    // fails to parse, the raw texts must be identical.
    const bool same = packed && announced ? *packed == *announced : manifest->version == version;
    if (!same)
        return update_error("The update package holds version " +
                            printable_quote(manifest->version) + " but the release announced " +
                            printable_quote(version));
    const std::string_view target = manifest->target;
    // A prefix match must end at a hyphen: key linux-x86_64 selects linux-x86_64-app but not
    // linux-x86_64app, and key linux-x86 fails on linux-x86_64-app.
    const bool selected =
        target == target_key ||
        (target.size() > target_key.size() && target.substr(0, target_key.size()) == target_key &&
         target[target_key.size()] == '-');
    if (!selected)
        return update_error("The update package is built for " + printable_quote(target) +
                            ", not for " + printable_quote(target_key));
    return {};
}

}  // namespace tovi::updates
