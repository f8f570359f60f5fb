/*
 * Drives the minisign program for tests through run_program. MinisignCli finds the program on PATH
 * once and builds the argument lists for key generation, signing and verification; a non-zero exit
 * from the first two throws. MinisignSigner owns a CLI, a temporary folder and a key made at
 * construction, and returns base64 of the files minisign writes. base64_encode provides the
 * standard padded encoding.
 */
#include "support/minisign.h"

#include <stdexcept>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace tovi::testing {

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // The bound i + 2 < size covers only whole three-byte groups and cannot underflow for inputs
    // shorter than three bytes; 5 bytes give one group here and a rest of 2.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One byte left gives two characters and "=="; two bytes give three characters and "=". The
    // unused low bits are zero, as canonical base64 requires.
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> MinisignCli::unavailable() {
    if (!find_on_path("minisign")) return "minisign is not on PATH";
    return std::nullopt;
}

MinisignCli::MinisignCli() : program_(find_on_path("minisign")) {}

const std::filesystem::path& MinisignCli::program() const {
    // Every command goes through here, so a CLI made without minisign throws instead of running an
    // empty path.
    if (!program_) throw std::runtime_error("minisign is not on PATH");
    return *program_;
}

KeyPair MinisignCli::generate_key(const std::filesystem::path& dir, const std::string& name) const {
    KeyPair key{dir / (name + ".pub"), dir / (name + ".key")};
    // A non-zero status throws, including 127 when minisign cannot be started.
    if (run_program({program().string(), "-G", "-W", "-f", "-p", key.public_key.string(), "-s",
                     key.secret_key.string()}) != 0) {
        throw std::runtime_error("minisign -G failed");
    }
    return key;
}

void MinisignCli::sign(const KeyPair& key, const std::filesystem::path& file,
                       const std::filesystem::path& signature, const std::string& trusted_comment,
                       SignatureFormat format) const {
    std::vector<std::string> argv = {program().string(),
                                     "-S",
                                     "-s",
                                     key.secret_key.string(),
                                     "-m",
                                     file.string(),
                                     "-x",
                                     signature.string(),
                                     "-t",
                                     trusted_comment};
    // Without -l minisign writes its default prehashed signature.
    if (format == SignatureFormat::legacy) argv.push_back("-l");
    if (run_program(argv) != 0) throw std::runtime_error("minisign -S failed");
}

bool MinisignCli::verify(const KeyPair& key, const std::filesystem::path& file,
                         const std::filesystem::path& signature) const {
    // Only the exit status counts: 0 means minisign accepted the signature.
    return run_program({program().string(), "-V", "-q", "-p", key.public_key.string(), "-m",
                        file.string(), "-x", signature.string()}) == 0;
}

// cli_ and dir_ are declared before key_, so both exist when the key is generated into the folder.
MinisignSigner::MinisignSigner() : key_(cli_.generate_key(dir_.path(), "key")) {}

std::string MinisignSigner::pubkey_base64() const {
    return base64_encode(read_file(key_.public_key));
}

std::string MinisignSigner::sign_file(const std::filesystem::path& file,
                                      const std::string& trusted_comment) const {
    // Each call overwrites the same signature file and reads it back at once, so earlier results
    // stay valid as strings.
    const auto signature = dir_.path() / "package.minisig";
    cli_.sign(key_, file, signature, trusted_comment);
    return base64_encode(read_file(signature));
}

std::string MinisignSigner::sign(std::span<const std::uint8_t> bytes,
                                 const std::string& trusted_comment) const {
    // The bytes pass through a fixed file in the signer's folder, replaced on every call.
    const auto file = dir_.path() / "package.bin";
    write_file(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return sign_file(file, trusted_comment);
}

}  // namespace tovi::testing
