#pragma once
// The one waiting update: a mutex-guarded slot for an AvailableUpdate and
// its verified package bytes, always stored and taken together. The
// watcher fills it; the bridge commands read and empty it. The lock is held
// only for a copy, a replacement or a take, never across network waits,
// verification, installation or event emission.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "updates/release/available_update.h"

namespace tovi::updates {

using PackageBytes = std::vector<std::uint8_t>;

struct WaitingUpdate {
    AvailableUpdate update;
    PackageBytes package;
};

class PendingUpdate {
  public:
    PendingUpdate() = default;
    // Moving carries the content over (registration by value needs it); the
    // source is left empty.
    PendingUpdate(PendingUpdate&& other) : slot_(other.take()) {}
    PendingUpdate& operator=(PendingUpdate&&) = delete;

    // Replaces whatever the slot held.
    void store(AvailableUpdate update, PackageBytes package);
    // Takes the whole content out, leaving the slot empty.
    std::optional<WaitingUpdate> take();
    // A copy of the waiting version text; nothing when the slot is empty.
    std::optional<std::string> version() const;

  private:
    mutable std::mutex mutex_;
    std::optional<WaitingUpdate> slot_;
};

// The version of the update that is waiting, if any. Shared by the
// pending_update command and the watcher's same-version rule.
std::optional<std::string> waiting_version(const PendingUpdate& pending);

}  // namespace tovi::updates
