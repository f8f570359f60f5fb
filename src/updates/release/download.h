#pragma once
// Fetching a release's package into memory; only bytes that verify against
// the configured key are handed back. A package larger than the bound of
// the transfer settings is refused as soon as that shows, and the request
// keeps to their time bounds.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "updates/release/available_update.h"
#include "updates/update_error.h"

namespace tovi::updates {

// Optional progress reports: the size of each received chunk with the total
// announced by Content-Length (when it is a valid number), then once when
// the body is complete.
struct DownloadProgress {
    std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)> on_chunk;
    std::function<void()> on_complete;
};

UpdateResult<std::vector<std::uint8_t>> download_package(const AvailableUpdate& update,
                                                         const DownloadProgress& progress = {});

}  // namespace tovi::updates
