/*
 * Bounds the size of a response body: it parses a Content-Length value digit by digit with an
 * overflow check, tests an announced length and each incoming chunk against a byte limit, and
 * formats a limit for error messages.
 */
#include "updates/release/body_limit.h"

namespace tovi::updates {

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char ch : value) {
        if (ch < '0' || ch > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(ch - '0');
        // The check comes before multiplying: with digit 5, n may be at most (UINT64_MAX - 5) /
        // 10, so n * 10 + 5 cannot wrap, and a longer number yields nullopt.
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

bool announced_length_fits(std::optional<std::uint64_t> length, std::uint64_t max_bytes) {
    return !length || *length <= max_bytes;
}

bool chunk_fits(std::uint64_t received, std::size_t chunk, std::uint64_t max_bytes) {
    // Written so that nothing can wrap: `received` never passes the bound.
    return received <= max_bytes && chunk <= max_bytes - received;
}

std::string describe_size(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    constexpr std::uint64_t mib = kib * 1024;
    if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
    if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace tovi::updates
