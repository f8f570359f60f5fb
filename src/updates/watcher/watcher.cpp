#include "updates/watcher/watcher.h"

namespace tovi::updates {

void run_update_cycle(PendingUpdate& pending, const WatcherSteps& steps) {
    auto found = steps.check();
    if (!found || !found->has_value()) return;
    AvailableUpdate& update = **found;

    if (auto waiting = waiting_version(pending); waiting && *waiting == update.version) {
        steps.emit(ShellUpdateReady{update.version});
        return;
    }

    auto package = steps.download(update);
    if (!package) return;

    ShellUpdateReady event{update.version};
    pending.store(std::move(update), std::move(*package));
    // Emitted only after the slot is filled and unlocked, so a page that
    // asks pending_update on receiving it sees this version.
    steps.emit(event);
}

UpdateWatcher::UpdateWatcher(PendingUpdate& pending, WatcherSteps steps,
                             std::chrono::milliseconds period)
    : pending_(pending), steps_(std::move(steps)), period_(period) {
    thread_ = std::thread([this] { loop(); });
}

UpdateWatcher::~UpdateWatcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void UpdateWatcher::loop() {
    for (;;) {
        try {
            run_update_cycle(pending_, steps_);
        } catch (...) {
            // A failure of any step, thrown or returned, waits for the next
            // cycle. Whatever was thrown stops here: past this point it would
            // end the thread, and std::terminate the whole shell with it.
        }
        std::unique_lock lock(mutex_);
        // The period runs from the end of one cycle to the start of the next;
        // a spurious wake-up does not shorten it.
        if (wake_.wait_for(lock, period_, [this] { return stopping_; })) return;
    }
}

void watch_for_updates(PendingUpdate& pending, WatcherSteps steps) {
    // Lives until the process ends; its thread is never joined, so an exit in
    // the middle of a download does not wait for it.
    new UpdateWatcher(pending, std::move(steps),
                      std::chrono::duration_cast<std::chrono::milliseconds>(update_period));
}

}  // namespace tovi::updates
