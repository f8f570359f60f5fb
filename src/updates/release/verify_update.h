#pragma once
// Proof that a downloaded package is the release the check found: its
// signature by the configured key, for the version the manifest announced.

#include <cstdint>
#include <span>

#include "updates/release/available_update.h"
#include "updates/update_error.h"

namespace tovi::updates {

// Synchronous, no side effects; reads the package bytes once, in place.
UpdateResult<void> verify_package(const AvailableUpdate& update,
                                  std::span<const std::uint8_t> package);

}  // namespace tovi::updates
