// Input: one selector byte, then the data for that path.
//   0  text of a public-key file
//   1  text of a signature file
//   2  base64 text (strict decode, canonical re-encoding, UTF-8 check)
//   3  public-key base64, NUL, signature base64, NUL, package bytes (verify_package_signature)
//   4  trusted comment, NUL, expected version (signed-version rule)

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

#include "updates/signatures/minisign.h"
#include "updates/signatures/text_encoding.h"
#include "updates/signatures/verify.h"

using namespace tovi::updates;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Every failure carries one of the texts the updater can hand to the page.
void check_message(const std::string& m) {
    require(m == minisign::invalid_encoding_message ||
            m == minisign::unsupported_algorithm_message || m == minisign::different_key_message ||
            m == minisign::verification_failed_message || starts_with(m, "invalid base64: ") ||
            starts_with(m, "The signature \"") ||
            starts_with(m, "The update was signed for version ") ||
            starts_with(m, "The update signature does not specify the version"));
}

std::string reencode(std::span<const std::uint8_t> bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

std::pair<std::string_view, std::string_view> split_at_nul(std::string_view s) {
    const std::size_t nul = s.find('\0');
    if (nul == std::string_view::npos) return {s, {}};
    return {s.substr(0, nul), s.substr(nul + 1)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t selector = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    switch (selector % 5) {
        case 0: {
            auto key = minisign::parse_public_key(input);
            if (!key) check_message(key.error().message);
            break;
        }
        case 1: {
            auto sig = minisign::parse_signature(input);
            if (!sig) {
                check_message(sig.error().message);
            } else {
                require(sig->trusted_comment.find('\n') == std::string::npos);
            }
            break;
        }
        case 2: {
            auto bytes = decode_base64(input);
            if (bytes) {
                // Strict means canonical: only the one text for these bytes decodes.
                require(reencode(*bytes) == input);
                (void)is_valid_utf8(*bytes);
            } else {
                require(starts_with(bytes.error(), "invalid base64: "));
            }
            break;
        }
        case 3: {
            const auto [pubkey, rest] = split_at_nul(input);
            const auto [signature, package] = split_at_nul(rest);
            VerificationSettings settings{std::string(pubkey), (selector & 0x80) != 0};
            auto result = verify_package_signature(
                std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size()),
                signature, "0.9.0", settings);
            if (!result) check_message(result.error().message);
            break;
        }
        case 4: {
            const auto [comment, expected] = split_at_nul(input);
            auto result = check_signed_version(comment, expected, (selector & 0x80) != 0);
            if (!result) check_message(result.error().message);
            break;
        }
    }
    return 0;
}
