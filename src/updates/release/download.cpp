#include "updates/release/download.h"

#include <algorithm>
#include <new>

#include "net/http_client.h"
#include "updates/release/body_limit.h"
#include "updates/release/verify_update.h"

namespace tovi::updates {
namespace {

// Room for `needed` bytes without the doubling of a plain insert running
// past the bound: the buffer never reserves more than the largest package
// it may hold.
void make_room(std::vector<std::uint8_t>& buffer, std::uint64_t needed, std::uint64_t max_bytes) {
    if (needed <= buffer.capacity()) return;
    const std::uint64_t doubled = std::uint64_t{buffer.capacity()} * 2;
    buffer.reserve(static_cast<std::size_t>(std::min(std::max(needed, doubled), max_bytes)));
}

}  // namespace

UpdateResult<std::vector<std::uint8_t>> download_package(const AvailableUpdate& update,
                                                         const DownloadProgress& progress) {
    // A package URL that is not https while insecure transport is not
    // allowed would be worth a warning; the shell keeps no diagnostic
    // records, and the signature check below guards the bytes either way.

    const std::uint64_t max_bytes = update.transfer.bounds.package_max_bytes;
    std::vector<std::uint8_t> buffer;
    std::optional<std::uint64_t> total;
    std::optional<int> refused_status;
    bool too_large = false;
    bool out_of_memory = false;

    net::ResponseHandler handler;
    handler.on_head = [&](const net::ResponseHead& head) {
        if (head.status < 200 || head.status > 299) {
            refused_status = head.status;
            return false;
        }
        if (auto length = head.header("Content-Length")) total = parse_content_length(*length);
        // Refused on the server's word before a byte of the body is read.
        if (!announced_length_fits(total, max_bytes)) {
            too_large = true;
            return false;
        }
        if (total) {
            // An honest length saves the copies (and the doubled peak) of a
            // growing buffer; a lying one costs at most the bound in address
            // space, which is not made resident until written.
            try {
                buffer.reserve(static_cast<std::size_t>(*total));
            } catch (const std::bad_alloc&) {
                // The buffer grows as the chunks arrive instead.
            } catch (const std::length_error&) {
            }
        }
        return true;
    };
    handler.on_chunk = [&](std::span<const std::uint8_t> chunk) {
        // Checked before the chunk is kept, so the buffer never holds more
        // than the bound, whatever the server announced.
        if (!chunk_fits(buffer.size(), chunk.size(), max_bytes)) {
            too_large = true;
            return false;
        }
        try {
            make_room(buffer, buffer.size() + chunk.size(), max_bytes);
            buffer.insert(buffer.end(), chunk.begin(), chunk.end());
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
            return false;
        }
        if (progress.on_chunk) progress.on_chunk(chunk.size(), total);
        return true;
    };

    const net::Outcome outcome = net::get(
        update.package_url.href(), request_options(update.transfer, RequestKind::package), handler);
    if (out_of_memory) return update_error("Not enough memory to hold the update package");

    if (refused_status) {
        std::string status = std::to_string(*refused_status);
        if (auto reason = net::reason_phrase(*refused_status); !reason.empty()) {
            status += " ";
            status += reason;
        }
        return update_error("`Download request failed with status: " + status + "`");
    }
    if (too_large) {
        return update_error("The update package is larger than " + describe_size(max_bytes));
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
