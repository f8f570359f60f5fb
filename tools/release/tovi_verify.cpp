// tovi-verify: checks a package and its manifest signature exactly as the
// shell does before it stores or installs an update, so the release tooling
// can prove its own output before anything is published.
//
//   tovi-verify --pubkey BASE64 --signature BASE64 --version V PACKAGE
//   tovi-verify --pubkey BASE64 --manifest latest.json --target KEY PACKAGE
//
// --pubkey is the `pubkey` value of the shell's updater configuration.
// Exit status 0: verified. 1: refused (the reason on stderr). 2: usage.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "updates/signatures/verify.h"
#include "updates/version.h"

namespace {

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int usage() {
    std::cerr << "usage: tovi-verify --pubkey BASE64 (--signature BASE64 --version V | "
                 "--manifest FILE --target KEY) [--require-signed-version] PACKAGE\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pubkey, signature, version, manifest_path, target, package_path;
    bool require_signed_version = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        bool ok = true;
        if (arg == "--pubkey")
            ok = value(pubkey);
        else if (arg == "--signature")
            ok = value(signature);
        else if (arg == "--version")
            ok = value(version);
        else if (arg == "--manifest")
            ok = value(manifest_path);
        else if (arg == "--target")
            ok = value(target);
        else if (arg == "--require-signed-version")
            require_signed_version = true;
        else if (!arg.empty() && arg[0] != '-' && package_path.empty())
            package_path = arg;
        else
            ok = false;
        if (!ok) return usage();
    }
    if (pubkey.empty() || package_path.empty()) return usage();

    if (!manifest_path.empty()) {
        if (target.empty()) return usage();
        auto text = read_file(manifest_path);
        if (!text) {
            std::cerr << "tovi-verify: cannot read " << manifest_path << "\n";
            return 1;
        }
        try {
            auto manifest = nlohmann::json::parse(*text);
            version = manifest.contains("version") ? manifest.at("version").get<std::string>()
                                                   : manifest.at("name").get<std::string>();
            signature = manifest.at("platforms").at(target).at("signature").get<std::string>();
        } catch (const std::exception& e) {
            std::cerr << "tovi-verify: manifest: " << e.what() << "\n";
            return 1;
        }
    }
    if (signature.empty() || version.empty()) return usage();

    // The shell compares against the version as its check prints it.
    auto parsed = tovi::updates::parse_version(tovi::updates::strip_leading_v(version));
    if (!parsed) {
        std::cerr << "tovi-verify: version " << version << ": " << parsed.error() << "\n";
        return 1;
    }
    auto bytes = read_file(package_path);
    if (!bytes) {
        std::cerr << "tovi-verify: cannot read " << package_path << "\n";
        return 1;
    }
    std::vector<std::uint8_t> package(bytes->begin(), bytes->end());
    auto verified = tovi::updates::verify_package_signature(
        package, signature, parsed->to_string(),
        tovi::updates::VerificationSettings{pubkey, require_signed_version});
    if (!verified) {
        std::cerr << "tovi-verify: " << verified.error().message << "\n";
        return 1;
    }
    std::cout << "verified " << package_path << " for version " << parsed->to_string() << "\n";
    return 0;
}
