#pragma once
// Real minisign keys and signatures for tests, made by the minisign program.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace tovi::testing {

// Standard base64 with padding (the encoding of the configuration's pubkey
// and of the manifest's signature).
std::string base64_encode(std::string_view bytes);

struct KeyPair {
    std::filesystem::path public_key, secret_key;
};

enum class SignatureFormat { prehashed, legacy };

// The minisign program found on PATH.
class MinisignCli {
  public:
    // Why minisign cannot be used here (not on PATH), or nothing. Tests skip
    // with this reason.
    static std::optional<std::string> unavailable();

    MinisignCli();
    bool available() const { return program_.has_value(); }

    // A key pair without a password: dir/NAME.pub and dir/NAME.key.
    KeyPair generate_key(const std::filesystem::path& dir, const std::string& name) const;

    // `minisign -S -t trusted_comment` of `file` into `signature`.
    void sign(const KeyPair& key, const std::filesystem::path& file,
              const std::filesystem::path& signature, const std::string& trusted_comment,
              SignatureFormat format = SignatureFormat::prehashed) const;

    // `minisign -V`; true when it accepts.
    bool verify(const KeyPair& key, const std::filesystem::path& file,
                const std::filesystem::path& signature) const;

  private:
    const std::filesystem::path& program() const;

    std::optional<std::filesystem::path> program_;
};

// A fresh key pair in its own folder, signing packages for the update check
// and download: answers in the configuration's and manifest's encodings.
class MinisignSigner {
  public:
    static std::optional<std::string> unavailable() { return MinisignCli::unavailable(); }

    // Throws when minisign is missing or cannot make the key.
    MinisignSigner();

    // The configuration's `pubkey`: base64 of the public-key file.
    std::string pubkey_base64() const;

    // The manifest's `signature` for these bytes: base64 of the (prehashed)
    // signature file.
    std::string sign(std::span<const std::uint8_t> bytes, const std::string& trusted_comment) const;
    std::string sign_file(const std::filesystem::path& file,
                          const std::string& trusted_comment) const;

  private:
    MinisignCli cli_;
    TempDir dir_;
    KeyPair key_;
};

}  // namespace tovi::testing
