#pragma once
// Real minisign signatures for tests: a fresh key pair per signer, made and
// used by the minisign command-line tool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "release_server.h"

namespace tovi::testing {

std::string base64_encode(std::string_view bytes);

// Runs a program with the standard streams on the null device; true when it
// exits with status 0.
bool run_quietly(const std::filesystem::path& program, const std::vector<std::string>& args);

class MinisignSigner {
  public:
    // Why signing cannot work here (no minisign), or nothing.
    static std::optional<std::string> unavailable();

    MinisignSigner();

    // The configuration's `pubkey`: base64 of the public-key file.
    std::string pubkey_base64() const;

    // The manifest's `signature` for these bytes: base64 of the signature
    // file that `minisign -S -t trusted_comment` writes.
    std::string sign(std::span<const std::uint8_t> bytes, const std::string& trusted_comment) const;
    std::string sign_file(const std::filesystem::path& file,
                          const std::string& trusted_comment) const;

  private:
    TempDir dir_;
};

std::string read_file(const std::filesystem::path& path);

}  // namespace tovi::testing
