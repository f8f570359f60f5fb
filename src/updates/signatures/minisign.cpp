/*
 * Parses minisign public-key and signature files and verifies data against them with libsodium's
 * Ed25519. content_lines splits a file into lines without CRs or trailing blanks, and decode_exact
 * demands that each base64 field decode to exactly its blob size. The key id and key, or the key
 * id and signature, are then copied out by fixed offsets. verify checks the key id, then the
 * global signature over signature and trusted comment, and then the signature over the data,
 * either prehashed or raw. Failures carry the fixed messages from the header.
 */
#include "updates/signatures/minisign.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

#include "updates/signatures/text_encoding.h"

namespace tovi::updates::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::size_t algorithm_size = 2;
// 2 + 8 + 32 = 42 bytes.
constexpr std::size_t key_blob_size = algorithm_size + 8 + 32;
// 2 + 8 + 64 = 74 bytes.
constexpr std::size_t signature_blob_size = algorithm_size + 8 + 64;

void ensure_sodium() {
    // The function-local static runs sodium_init once per process, on the first call.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
}

Unexpected<UpdateError> invalid_encoding() {
    return update_error(std::string(invalid_encoding_message));
}

// Lines split at '\n', each without a trailing '\r'. Blank lines at the end
// (a final newline, editors adding one more) are not part of the file's content.
std::vector<std::string_view> content_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Using `<=` lets text ending in '\n' yield a final empty line, which the trim below removes;
    // empty text ends with no lines.
    while (start <= text.size()) {
        const std::size_t nl = text.find('\n', start);
        std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Decodes a base64 line that must hold exactly `out.size()` bytes.
bool decode_exact(std::string_view line, std::span<std::uint8_t> out) {
    // One spare byte lets an over-long field show up as a length mismatch
    // instead of silently filling the buffer.
    std::array<std::uint8_t, signature_blob_size + 1> buffer{};
    // Fields of 74 bytes or more are refused, since the buffer holds one spare byte beyond the
    // signature blob.
    if (out.size() >= buffer.size()) return false;
    // A field decoding to more than out.size() bytes either fails in the decoder or yields
    // out.size()+1, and both are rejected.
    auto n = decode_base64_into(line, std::span(buffer.data(), out.size() + 1));
    if (!n || *n != out.size()) return false;
    std::copy_n(buffer.begin(), out.size(), out.begin());
    return true;
}

std::optional<SignatureAlgorithm> signature_algorithm(const std::uint8_t* id) {
    // Uppercase "ED" marks the prehashed algorithm and "Ed" the legacy one.
    if (id[0] == 'E' && id[1] == 'D') return SignatureAlgorithm::prehashed;
    if (id[0] == 'E' && id[1] == 'd') return SignatureAlgorithm::legacy;
    return std::nullopt;
}

}  // namespace

UpdateResult<PublicKey> parse_public_key(std::string_view text) {
    const auto lines = content_lines(text);
    // The untrusted comment is checked only for its prefix; its text is ignored.
    if (lines.size() != 2 || !starts_with(lines[0], untrusted_prefix)) return invalid_encoding();
    std::array<std::uint8_t, key_blob_size> blob{};
    if (!decode_exact(lines[1], blob)) return invalid_encoding();
    // Keys accept only the "Ed" identifier, even though signatures may carry "ED".
    if (blob[0] != 'E' || blob[1] != 'd') {
        return update_error(std::string(unsupported_algorithm_message));
    }
    PublicKey key;
    // Key id is bytes 2 to 9 of the blob and the key is bytes 10 to 41.
    std::copy_n(blob.begin() + algorithm_size, key.key_id.size(), key.key_id.begin());
    std::copy_n(blob.begin() + algorithm_size + key.key_id.size(), key.key.size(), key.key.begin());
    return key;
}

UpdateResult<Signature> parse_signature(std::string_view text) {
    const auto lines = content_lines(text);
    if (lines.size() != 4 || !starts_with(lines[0], untrusted_prefix) ||
        !starts_with(lines[2], trusted_prefix)) {
        return invalid_encoding();
    }
    std::array<std::uint8_t, signature_blob_size> blob{};
    Signature sig;
    // The fourth line must decode to exactly the 64 bytes of the global signature.
    if (!decode_exact(lines[1], blob) || !decode_exact(lines[3], sig.global_signature)) {
        return invalid_encoding();
    }
    const auto algorithm = signature_algorithm(blob.data());
    if (!algorithm) return update_error(std::string(unsupported_algorithm_message));
    sig.algorithm = *algorithm;
    std::copy_n(blob.begin() + algorithm_size, sig.key_id.size(), sig.key_id.begin());
    std::copy_n(blob.begin() + algorithm_size + sig.key_id.size(), sig.signature.size(),
                sig.signature.begin());
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    return sig;
}

UpdateResult<void> verify(const PublicKey& key, const Signature& signature,
                          std::span<const std::uint8_t> data) {
    ensure_sodium();
    // A key id mismatch is reported before any signature is checked.
    if (signature.key_id != key.key_id) return update_error(std::string(different_key_message));

    // The global signature is cheap, so it goes first: a tampered trusted
    // comment is refused before a large package is hashed.
    std::vector<std::uint8_t> global_message(signature.signature.size() +
                                             signature.trusted_comment.size());
    std::copy(signature.signature.begin(), signature.signature.end(), global_message.begin());
    std::memcpy(global_message.data() + signature.signature.size(),
                signature.trusted_comment.data(), signature.trusted_comment.size());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                    global_message.size(), key.key.data()) != 0) {
        return update_error(std::string(verification_failed_message));
    }

    int rc = -1;
    if (signature.algorithm == SignatureAlgorithm::prehashed) {
        // crypto_generichash_BYTES_MAX is 64, so this is unkeyed BLAKE2b-512, as the prehashed
        // format requires.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, digest.size());
        // The whole package goes through a single update call.
        crypto_generichash_update(&state, data.data(), data.size());
        crypto_generichash_final(&state, digest.data(), digest.size());
        rc = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                         key.key.data());
    } else {
        rc = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                         key.key.data());
    }
    if (rc != 0) return update_error(std::string(verification_failed_message));
    return {};
}

}  // namespace tovi::updates::minisign
