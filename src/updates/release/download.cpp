#include "updates/release/download.h"

#include <algorithm>
#include <new>

#include "net/http_client.h"
#include "updates/release/verify_update.h"

namespace tovi::updates {
namespace {

constexpr std::string_view kPackageAccept = "application/octet-stream";

// The most address space reserved up front on the word of Content-Length.
// Reserving does not make pages resident, so an honest length saves the
// copies (and the doubled peak) of a growing buffer, while a lying one costs
// at most this much address space. Larger packages grow past it.
constexpr std::uint64_t kMaxReservation = std::uint64_t{1} << 30;

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char ch : value) {
        if (ch < '0' || ch > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(ch - '0');
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

UpdateResult<std::vector<std::uint8_t>> download_package(const AvailableUpdate& update,
                                                         const DownloadProgress& progress) {
    // A package URL that is not https while insecure transport is not
    // allowed would be worth a warning; the shell keeps no diagnostic
    // records, and the signature check below guards the bytes either way.

    std::vector<std::uint8_t> buffer;
    std::optional<std::uint64_t> total;
    std::optional<int> refused_status;

    net::ResponseHandler handler;
    handler.on_head = [&](const net::ResponseHead& head) {
        if (head.status < 200 || head.status > 299) {
            refused_status = head.status;
            return false;
        }
        if (auto length = head.header("Content-Length")) total = parse_content_length(*length);
        if (total) {
            try {
                buffer.reserve(static_cast<std::size_t>(std::min(*total, kMaxReservation)));
            } catch (const std::bad_alloc&) {
                // The buffer grows as the chunks arrive instead.
            } catch (const std::length_error&) {
            }
        }
        return true;
    };
    handler.on_chunk = [&](std::span<const std::uint8_t> chunk) {
        buffer.insert(buffer.end(), chunk.begin(), chunk.end());
        if (progress.on_chunk) progress.on_chunk(chunk.size(), total);
        return true;
    };

    net::Outcome outcome;
    try {
        outcome = net::get(update.package_url.href(),
                           request_options(update.transfer, kPackageAccept), handler);
    } catch (const std::bad_alloc&) {
        return update_error("Not enough memory to hold the update package");
    }

    if (refused_status) {
        std::string status = std::to_string(*refused_status);
        if (auto reason = net::reason_phrase(*refused_status); !reason.empty()) {
            status += " ";
            status += reason;
        }
        return update_error("`Download request failed with status: " + status + "`");
    }
    if (outcome.error) return update_error(outcome.error->message);
    if (!outcome.head) return update_error("The download ended without a response");
    if (progress.on_complete) progress.on_complete();

    if (auto verified = verify_package(update, buffer); !verified) {
        return unexpected(verified.error());
    }
    return buffer;
}

}  // namespace tovi::updates
