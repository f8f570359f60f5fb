/*
 * Keeps at most one waiting update with its package behind a mutex. store swaps a new pair in,
 * take swaps the content out and leaves the slot empty, and version reads only the version text
 * under the lock.
 */
#include "updates/watcher/pending_update.h"

namespace tovi::updates {

void PendingUpdate::store(AvailableUpdate update, PackageBytes package) {
    WaitingUpdate fresh{std::move(update), std::move(package)};
    std::optional<WaitingUpdate> discarded;
    {
        std::lock_guard lock(mutex_);
        discarded = std::exchange(slot_, std::move(fresh));
    }
    // The replaced package (possibly large) is freed after the lock is gone.
}

std::optional<WaitingUpdate> PendingUpdate::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(slot_, std::nullopt);
}

std::optional<std::string> PendingUpdate::version() const {
    std::lock_guard lock(mutex_);
    if (!slot_) return std::nullopt;
    // Returns a copy of the text, so the caller never holds a reference into the slot once the
    // lock is released.
    return slot_->update.version;
}

std::optional<std::string> waiting_version(const PendingUpdate& pending) {
    return pending.version();
}

}  // namespace tovi::updates
