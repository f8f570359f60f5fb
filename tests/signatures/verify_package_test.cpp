// verify_package against keys and signatures made by the minisign program.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "messages.h"
#include "net/printable_excerpt.h"
#include "support/files.h"
#include "support/minisign.h"
#include "support/required.h"
#include "support/temp_dir.h"
#include "updates/release/verify_update.h"
#include "updates/signatures/minisign.h"
#include "updates/signatures/text_encoding.h"

namespace tovi::updates {
namespace {

using testing::base64_encode;
using testing::read_file;
using testing::write_file;

// These messages are compared exactly with verify_package's errors. different_key is expected when
// the key id in the signature does not match the public key's.
const std::string different_key =
    "The signature was created with a different key than the one provided";
const std::string failed = "The signature verification failed";
const std::string invalid_encoding = "Invalid encoding in minisign data";
const std::string unsupported = "This signature algorithm is not supported by this implementation";
using expected::mismatch;
using expected::require_message;

// Splits on '\n' without keeping the separators, and a final newline adds no empty line. So
// "a\nb\n" gives {"a", "b"}, "a\n\nb" keeps an empty middle line, and "" gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// Ends every line with eol, the last one included. For text that ends in a newline,
// join_lines(split_lines(text)) gives the text back, and passing "\r\n" converts it to CRLF.
std::string join_lines(const std::vector<std::string>& lines, std::string_view eol = "\n") {
    std::string out;
    for (const auto& l : lines) out += l + std::string(eol);
    return out;
}

// Decodes a base64 line of a minisign file, lets `edit` change the bytes,
// and encodes it again.
std::string reencode(const std::string& line, const std::function<void(std::string&)>& edit) {
    auto bytes = decode_base64(line);
    EXPECT_TRUE(bytes.has_value());
    // The bytes are copied into a std::string so the edits can index and append with string
    // operations.
    std::string raw(bytes->begin(), bytes->end());
    edit(raw);
    return base64_encode(raw);
}

// The fixture's key pairs, temporary folder and random package are made once for the whole suite
// and shared by every test; they are static so the static helpers below can reach them.
class VerifyPackage : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        cli_ = new testing::MinisignCli();
        // Without minisign nothing else is created and dir_ stays null; SetUp then skips or fails
        // each test before any of them uses it.
        if (!cli_->available()) return;
        dir_ = new testing::TempDir();
        release_key_ = cli_->generate_key(dir_->path(), "release");
        other_key_ = cli_->generate_key(dir_->path(), "other");

        // Incompressible bytes of a size that is not a multiple of any block.
        std::mt19937_64 random(20240501);
        // A fixed seed makes the package identical on every run. Its size is 300 KiB plus 17,
        // 307217 bytes.
        package_.resize(300 * 1024 + 17);
        // Each 64-bit draw is cut to its low byte.
        for (auto& b : package_) b = static_cast<std::uint8_t>(random());
        package_path_ = dir_->path() / "tovi.tar.gz";
        write_file(package_path_, std::string_view(reinterpret_cast<const char*>(package_.data()),
                                                   package_.size()));
    }
    // Deleting a null pointer does nothing, so this also runs when minisign was missing and only
    // cli_ exists.
    static void TearDownTestSuite() {
        delete dir_;
        delete cli_;
        dir_ = nullptr;
        cli_ = nullptr;
    }
    void SetUp() override { TOVI_REQUIRE(testing::MinisignCli::unavailable()); }

    // The text of a signature file for the package.
    static std::string signature_file(const std::string& trusted_comment, bool legacy = false,
                                      const testing::KeyPair* key = nullptr) {
        // The counter is shared by all tests, so every call writes a new file and never reads back
        // a signature made by an earlier call.
        const auto path = dir_->path() / ("sig" + std::to_string(++counter_) + ".minisig");
        cli_->sign(key ? *key : release_key_, package_path_, path, trusted_comment,
                   legacy ? testing::SignatureFormat::legacy : testing::SignatureFormat::prehashed);
        return read_file(path);
    }

    // Builds the update that verify_package checks. The signature and the public key are base64 of
    // whole file texts, the current version is fixed at 0.8.0, and the key defaults to the release
    // key's file.
    static AvailableUpdate update_for(const std::string& signature_file_text,
                                      std::string version = "0.9.0", bool require = false,
                                      const std::string* pubkey_file_text = nullptr) {
        AvailableUpdate update;
        update.version = std::move(version);
        update.current_version = "0.8.0";
        update.signature = base64_encode(signature_file_text);
        update.verification.pubkey = base64_encode(
            pubkey_file_text ? *pubkey_file_text : read_file(release_key_.public_key));
        update.verification.require_signed_version = require;
        return update;
    }

    // Turns success into "(verified)" so each case can state its outcome as one string to compare.
    static std::string error_of(const UpdateResult<void>& r) {
        return r.has_value() ? std::string("(verified)") : r.error().message;
    }

    static inline testing::MinisignCli* cli_ = nullptr;
    static inline testing::TempDir* dir_ = nullptr;
    static inline testing::KeyPair release_key_, other_key_;
    static inline std::vector<std::uint8_t> package_;
    static inline std::filesystem::path package_path_;
    static inline int counter_ = 0;
};

// Each case signs the package with the minisign program, then verifies the original or altered
// bytes against the release key.
TEST_F(VerifyPackage, SignaturesFromMinisign) {
    const std::string typical = "timestamp:1714566600\tfile:tovi.tar.gz\tversion:v0.9.0";
    struct Case {
        const char* name;
        std::string comment;
        bool legacy, other_key, require, altered;
        std::string error;  // empty: verified
    };
    const bool no = false, yes = true;
    const std::vector<Case> cases = {
        // name, trusted comment, legacy, other key, requireSignedVersion, altered, error
        {"prehashed", typical, no, no, no, no, ""},
        {"legacy", typical, yes, no, no, no, ""},
        {"prehashed, require", "version:0.9.0", no, no, yes, no, ""},
        {"another key", typical, no, yes, no, no, different_key},
        {"another key, legacy", typical, yes, yes, no, no, different_key},
        {"altered bytes", typical, no, no, no, yes, failed},
        {"altered bytes, legacy", typical, yes, no, no, yes, failed},
        {"not a semantic version", "timestamp:1\tversion:0.9", no, no, no, no,
         mismatch("0.9", "0.9.0")},
        {"newer signed version", "version:v1.0.0", yes, no, no, no, mismatch("v1.0.0", "0.9.0")},
        {"first of two version fields matches", "version:0.9.0\tversion:1.0.0", no, no, no, no, ""},
        {"first of two version fields differs", "version:1.0.0\tversion:0.9.0", no, no, no, no,
         mismatch("1.0.0", "0.9.0")},
        {"no version field", "timestamp:1714566600\tfile:tovi.tar.gz", no, no, no, no, ""},
        {"no version field, require", "timestamp:1714566600\tfile:tovi.tar.gz", no, no, yes, no,
         require_message},
        {"no version field, require, legacy", "file:tovi.tar.gz", yes, no, yes, no,
         require_message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sig =
            signature_file(c.comment, c.legacy, c.other_key ? &other_key_ : nullptr);

        // Make sure the program wrote the algorithm this case is about.
        auto parsed = minisign::parse_signature(sig);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
        EXPECT_EQ(parsed->algorithm, c.legacy ? minisign::SignatureAlgorithm::legacy
                                              : minisign::SignatureAlgorithm::prehashed);
        EXPECT_EQ(parsed->trusted_comment, c.comment);

        std::vector<std::uint8_t> bytes = package_;
        // Flips the lowest bit of the middle byte, index 153608 of 307217, while the signature
        // still belongs to the original bytes.
        if (c.altered) bytes[bytes.size() / 2] ^= 0x01;
        // Every case claims version 0.9.0, so the signed version alone decides the mismatch cases.
        const auto update = update_for(sig, "0.9.0", c.require);
        const auto result = verify_package(update, bytes);
        EXPECT_EQ(error_of(result), c.error.empty() ? "(verified)" : c.error);
        // Nothing is kept between calls: the same bytes give the same answer.
        EXPECT_EQ(error_of(verify_package(update, bytes)), error_of(result));
    }
}

TEST_F(VerifyPackage, TrustedCommentIsCoveredByTheGlobalSignature) {
    // Rewriting the signed version in the file must not get past verification,
    // even though the package signature itself is intact.
    auto lines = split_lines(signature_file("timestamp:1\tversion:0.9.0"));
    // A minisign signature file has four lines: the untrusted comment, the base64 signature, the
    // trusted comment, and the global signature over signature and trusted comment.
    ASSERT_EQ(lines.size(), 4u);
    // Only the trusted comment changes; the global signature on the next line still covers the old
    // text.
    lines[2] = "trusted comment: timestamp:1\tversion:1.0.0";
    const std::string forged = join_lines(lines);

    const auto forged_path = dir_->path() / "forged.minisig";
    write_file(forged_path, forged);
    // The minisign program rejects the forged file too, so the expected failure agrees with the
    // reference tool.
    EXPECT_FALSE(cli_->verify(release_key_, package_path_, forged_path));
    // The claimed version is 1.0.0, matching the forged comment, so only the signature check can
    // reject it.
    EXPECT_EQ(error_of(verify_package(update_for(forged, "1.0.0"), package_)), failed);

    // Nor does a trusted comment with its own valid global signature taken
    // from the signature of another release: it covers that release's
    // signature bytes, not ours.
    const auto other_release = dir_->path() / "other-release.tar.gz";
    write_file(other_release, "another release");
    const auto other_sig = dir_->path() / "other-release.minisig";
    // This uses the same key and the same trusted comment, so its global signature is valid for
    // that comment but covers the other release's signature bytes.
    cli_->sign(release_key_, other_release, other_sig, "timestamp:1\tversion:1.0.0");
    const auto other = split_lines(read_file(other_sig));
    // Confirms the trusted-comment lines are identical, so after the next line the global
    // signature is the only part taken from the other release.
    ASSERT_EQ(other[2], lines[2]);
    lines[3] = other[3];
    EXPECT_EQ(error_of(verify_package(update_for(join_lines(lines), "1.0.0"), package_)), failed);
}

// Each malformed base64 text for the key or the signature must give an error starting with
// "invalid base64", except the empty signature.
TEST_F(VerifyPackage, MalformedBase64) {
    const std::string sig = signature_file("version:0.9.0");
    // minisign writes the key id in the comment without leading zeros, so
    // the key file's size varies with the key (one key in sixteen is a byte
    // shorter). Spaces at the end of the comment make its base64 end in
    // exactly one '=', whatever the key.
    std::string pub = read_file(release_key_.public_key);
    const auto comment_end = pub.find('\n');
    ASSERT_NE(comment_end, std::string::npos);
    while (pub.size() % 3 != 2) pub.insert(comment_end, " ");
    // After the loop the file's length modulo 3 is 2. For example, 104 bytes give 34 full groups
    // and one padded group, hence exactly one '='.
    const std::string pub64 = base64_encode(pub);
    ASSERT_EQ(pub64.back(), '=');
    ASSERT_NE(pub64[pub64.size() - 2], '=');

    // The last data character before '=' carries two unused bits; set one.
    std::string trailing_bits = pub64;
    {
        static constexpr std::string_view alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        char& c = trailing_bits[trailing_bits.size() - 2];
        // In a canonical final group this character's index is a multiple of four, so or-ing in 1
        // always changes it; for example, 'Q' (16) becomes 'R' (17).
        c = alphabet[alphabet.find(c) | 1];
    }
    // Each key text here is invalid base64 even though the file it encodes is fine. The URL-safe
    // case appends '-' and '_', the URL-safe forms of '+' and '/', after "+/8=", the standard
    // encoding of the same two bytes.
    const std::vector<std::pair<const char*, std::string>> bad_keys = {
        {"missing padding", pub64.substr(0, pub64.size() - 1)},
        {"extra padding", pub64 + "="},
        {"non-zero trailing bits", trailing_bits},
        {"trailing junk", pub64 + "AAAA"},
        {"trailing newline", pub64 + "\n"},
        {"URL-safe alphabet", base64_encode("\xfb\xff") + "-_"},
    };
    for (const auto& [name, text] : bad_keys) {
        SCOPED_TRACE(name);
        auto update = update_for(sig);
        update.verification.pubkey = text;
        const std::string error = error_of(verify_package(update, package_));
        // rfind with position 0 can only match at the start, so this is a starts-with check on the
        // error.
        EXPECT_EQ(error.rfind("invalid base64", 0), 0u) << error;
    }

    const std::string sig64 = base64_encode(sig);
    // Each text replaces the whole base64 signature. Appending "A" leaves one character over a
    // multiple of four, and the raw file contains spaces and newlines that base64 does not allow.
    std::vector<std::pair<const char*, std::string>> bad_signatures = {
        {"empty", ""},
        {"not base64", "this is not base64"},
        {"lone last character", sig64 + "A"},
        {"trailing junk", sig64 + " "},
        {"the file itself instead of its base64", sig},
    };
    // A text that libsodium alone would read as this very signature.
    if (const auto slash = sig64.find('/'); slash != std::string::npos) {
        // This case is added only when the encoded signature contains a '/', which depends on the
        // key and the signature bytes.
        std::string high_byte = sig64;
        high_byte[slash] = '\xd0';
        bad_signatures.emplace_back("a byte from 0x80 up in place of '/'", high_byte);
    }
    for (const auto& [name, text] : bad_signatures) {
        SCOPED_TRACE(name);
        auto update = update_for(sig);
        update.signature = text;
        const std::string error = error_of(verify_package(update, package_));
        if (text.empty()) {
            EXPECT_EQ(error, invalid_encoding);  // valid base64 of nothing
        } else {
            EXPECT_EQ(error.rfind("invalid base64", 0), 0u) << error;
        }
    }
}

// Base64 that decodes to text that is not UTF-8 must be reported with the input quoted, while
// non-ASCII UTF-8 in a comment is accepted.
TEST_F(VerifyPackage, DecodedTextMustBeUtf8) {
    const std::string sig = signature_file("version:0.9.0");
    const std::string pub = read_file(release_key_.public_key);
    // `quoted` is the base64 text as the message shows it.
    const auto expect_message = [](const std::string& error, const std::string& quoted) {
        // The message must start by quoting the base64 text; the other parts may appear anywhere
        // in it.
        EXPECT_EQ(error.rfind("The signature \"" + quoted + "\"", 0), 0u) << error;
        EXPECT_NE(error.find("failed to decode"), std::string::npos) << error;
        EXPECT_NE(error.find("valid base64 string"), std::string::npos) << error;
        EXPECT_NE(error.find("as a string"), std::string::npos) << error;
    };

    auto bad_signature = update_for(sig);
    // 0xff never occurs in UTF-8, so the base64 is valid but the decoded text is not.
    bad_signature.signature = base64_encode("\xff" + sig);
    // The signature came from the server: only a short prefix is quoted.
    expect_message(error_of(verify_package(bad_signature, package_)),
                   tovi::net::printable_excerpt(bad_signature.signature, 64));

    // The comment line of a key file in Latin-1 instead of UTF-8.
    auto lines = split_lines(pub);
    // 0xe9 is followed by a newline instead of continuation bytes, so the decoded text is not
    // valid UTF-8.
    lines[0] += " caf\xe9";
    auto bad_key = update_for(sig);
    bad_key.verification.pubkey = base64_encode(join_lines(lines));
    // Unlike the signature, the key is expected to be quoted in full.
    expect_message(error_of(verify_package(bad_key, package_)), bad_key.verification.pubkey);

    // UTF-8 in the comments is fine.
    lines = split_lines(pub);
    // C3 A9 is a complete two-byte UTF-8 sequence.
    lines[0] += " caf\xc3\xa9";
    const std::string utf8_key = join_lines(lines);
    EXPECT_EQ(error_of(verify_package(update_for(sig, "0.9.0", false, &utf8_key), package_)),
              "(verified)");
}

TEST_F(VerifyPackage, MalformedSignatureFiles) {
    const std::string sig = signature_file("timestamp:1\tversion:0.9.0");
    const auto lines = split_lines(sig);
    ASSERT_EQ(lines.size(), 4u);
    // Each call edits a fresh copy, so every case differs from the genuine file in one line only.
    const auto edited = [&](std::size_t index, std::string line) {
        auto copy = lines;
        copy[index] = std::move(line);
        return join_lines(copy);
    };
    // Cases pair a whole signature file with the expected error, where "" means verified. Decoded,
    // the signature line is two algorithm bytes, an eight-byte key id and a 64-byte signature.
    // Byte 0 set to 'X' gives unsupported. Byte 1 set to 'd' still names a supported algorithm, so
    // verification runs and fails. Byte 2 falls in the key id and byte 20 in the signature.
    // Appending three bytes keeps the base64 well formed, so only the decoded length is wrong.
    const std::vector<std::pair<const char*, std::pair<std::string, std::string>>> cases = {
        {"line endings CRLF", {join_lines(lines, "\r\n"), ""}},
        {"no final newline", {sig.substr(0, sig.size() - 1), ""}},
        {"blank lines after the end", {sig + "\n\n", ""}},
        {"three lines", {join_lines({lines[0], lines[1], lines[2]}), invalid_encoding}},
        {"one more line", {sig + "junk\n", invalid_encoding}},
        {"untrusted comment without its prefix",
         {edited(0, "comment: signature from minisign secret key"), invalid_encoding}},
        {"trusted comment without its prefix",
         {edited(2, "timestamp:1\tversion:0.9.0"), invalid_encoding}},
        {"signature line shortened",
         {edited(1, lines[1].substr(0, lines[1].size() - 4)), invalid_encoding}},
        {"signature line lengthened",
         {edited(1, reencode(lines[1], [](std::string& b) { b += "xyz"; })), invalid_encoding}},
        {"signature line with a blank", {edited(1, lines[1] + " "), invalid_encoding}},
        {"signature line not base64", {edited(1, "R" + lines[1].substr(2)), invalid_encoding}},
        {"global signature shortened",
         {edited(3, lines[3].substr(0, lines[3].size() - 4)), invalid_encoding}},
        {"global signature missing", {edited(3, ""), invalid_encoding}},
        {"unknown algorithm",
         {edited(1, reencode(lines[1], [](std::string& b) { b[0] = 'X'; })), unsupported}},
        {"legacy identifier on a prehashed signature",
         {edited(1, reencode(lines[1], [](std::string& b) { b[1] = 'd'; })), failed}},
        {"key id changed",
         {edited(1, reencode(lines[1], [](std::string& b) { b[2] ^= 1; })), different_key}},
        {"signature bytes changed",
         {edited(1, reencode(lines[1], [](std::string& b) { b[20] ^= 1; })), failed}},
        {"empty", {"", invalid_encoding}},
    };
    // The whole file text goes through update_for, which base64-encodes it.
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        const auto& [text, error] = c;
        EXPECT_EQ(error_of(verify_package(update_for(text), package_)),
                  error.empty() ? "(verified)" : error);
    }
}

TEST_F(VerifyPackage, MalformedPublicKeyFiles) {
    const std::string sig = signature_file("version:0.9.0");
    const std::string pub = read_file(release_key_.public_key);
    const auto lines = split_lines(pub);
    // A public key file has two lines: the untrusted comment and the base64 key.
    ASSERT_EQ(lines.size(), 2u);
    // Decoded, the key line is two algorithm bytes, an eight-byte key id and the key itself. Byte
    // 1 set to 'D' gives an identifier refused on keys, while byte 20 lies in the key, so the id
    // still matches and only the signature check fails. Its first 52 characters are too short for
    // a key line, and a signature line is too long.
    const std::vector<std::pair<const char*, std::pair<std::string, std::string>>> cases = {
        {"as written", {pub, ""}},
        {"line endings CRLF", {join_lines(lines, "\r\n"), ""}},
        {"only the key line", {lines[1] + "\n", invalid_encoding}},
        {"comment without its prefix",
         {"minisign public key\n" + lines[1] + "\n", invalid_encoding}},
        {"key line shortened", {lines[0] + "\n" + lines[1].substr(0, 52) + "\n", invalid_encoding}},
        {"key line of a signature",
         {lines[0] + "\n" + split_lines(sig)[1] + "\n", invalid_encoding}},
        {"prehashed identifier on a key",
         {lines[0] + "\n" + reencode(lines[1], [](std::string& b) { b[1] = 'D'; }) + "\n",
          unsupported}},
        {"another key with the same id",
         {lines[0] + "\n" + reencode(lines[1], [](std::string& b) { b[20] ^= 1; }) + "\n", failed}},
    };
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        const auto& [text, error] = c;
        EXPECT_EQ(error_of(verify_package(update_for(sig, "0.9.0", false, &text), package_)),
                  error.empty() ? "(verified)" : error);
    }

    // The key is looked at before the signature.
    const std::string bad_key = lines[1] + "\n";
    EXPECT_EQ(
        error_of(verify_package(update_for("not a signature", "0.9.0", false, &bad_key), package_)),
        invalid_encoding);
}

}  // namespace
}  // namespace tovi::updates
