#pragma once
// The minisign key and signature file formats, verified with libsodium.
//
// Public-key file:  "untrusted comment: ..." line, then base64 of
//                   "Ed" | key id (8) | Ed25519 public key (32).
// Signature file:   "untrusted comment: ..." line, then base64 of
//                   "ED" (BLAKE2b-512 prehashed) or "Ed" (legacy) | key id (8) | signature (64),
//                   then "trusted comment: ..." line, then base64 of the global
//                   signature (64) over signature | trusted comment.
//
// Failures carry the messages the updater hands on unchanged.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "updates/update_error.h"

namespace tovi::updates::minisign {

using KeyId = std::array<std::uint8_t, 8>;

enum class SignatureAlgorithm {
    prehashed,  // "ED": Ed25519 over the BLAKE2b-512 hash of the data
    legacy,     // "Ed": Ed25519 over the data itself
};

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // without the "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature{};
};

inline constexpr std::string_view invalid_encoding_message = "Invalid encoding in minisign data";
inline constexpr std::string_view unsupported_algorithm_message =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view different_key_message =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view verification_failed_message = "The signature verification failed";

// Parse the text of a public-key file or a signature file.
UpdateResult<PublicKey> parse_public_key(std::string_view text);
UpdateResult<Signature> parse_signature(std::string_view text);

// Key id, global signature and the signature over `data` (hashed in one
// pass for the prehashed algorithm).
UpdateResult<void> verify(const PublicKey& key, const Signature& signature,
                          std::span<const std::uint8_t> data);

}  // namespace tovi::updates::minisign
