#include "updates/watcher/watcher.h"

namespace tovi::updates {

const char* describe(CycleOutcome outcome) {
    switch (outcome) {
        case CycleOutcome::no_update:
            return "no update";
        case CycleOutcome::check_failed:
            return "check failed";
        case CycleOutcome::announced_waiting:
            return "announced the waiting update";
        case CycleOutcome::download_failed:
            return "download failed";
        case CycleOutcome::stored:
            return "update stored and announced";
        case CycleOutcome::threw:
            return "a step threw";
        case CycleOutcome::held_back:
            return "held back";
    }
    return "unknown";
}

CycleReport run_update_cycle_reported(PendingUpdate& pending, const WatcherSteps& steps) {
    auto found = steps.check();
    if (!found) return {CycleOutcome::check_failed, {}, found.error().message};
    if (!found->has_value()) return {CycleOutcome::no_update, {}, {}};
    AvailableUpdate& update = **found;

    if (steps.hold_back) {
        if (auto why = steps.hold_back(update))
            return {CycleOutcome::held_back, update.version, std::move(*why)};
    }

    if (auto waiting = waiting_version(pending); waiting && *waiting == update.version) {
        steps.emit(ShellUpdateReady{update.version});
        return {CycleOutcome::announced_waiting, update.version, {}};
    }

    auto package = steps.download(update);
    if (!package) return {CycleOutcome::download_failed, update.version, package.error().message};

    ShellUpdateReady event{update.version};
    pending.store(std::move(update), std::move(*package));
    // Emitted only after the slot is filled and unlocked, so a page that
    // asks pending_update on receiving it sees this version.
    steps.emit(event);
    return {CycleOutcome::stored, event.version, {}};
}

UpdateWatcher::UpdateWatcher(PendingUpdate& pending, WatcherSteps steps,
                             std::chrono::milliseconds period, CycleObserver cycle_ended)
    : pending_(pending),
      steps_(std::move(steps)),
      period_(period),
      cycle_ended_(std::move(cycle_ended)) {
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
        CycleReport report;
        try {
            report = run_update_cycle_reported(pending_, steps_);
        } catch (...) {
            // A failure of any step, thrown or returned, waits for the next
            // cycle. Whatever was thrown stops here: past this point it would
            // end the thread, and std::terminate the whole shell with it.
        }
        if (cycle_ended_) {
            try {
                cycle_ended_(report);
            } catch (...) {
                // Watching the watcher never stops it.
            }
        }
        std::unique_lock lock(mutex_);
        // The period runs from the end of one cycle to the start of the next;
        // a spurious wake-up does not shorten it.
        if (wake_.wait_for(lock, period_, [this] { return stopping_; })) return;
    }
}

void watch_for_updates(PendingUpdate& pending, WatcherSteps steps, CycleObserver cycle_ended) {
    // Lives until the process ends; its thread is never joined, so an exit in
    // the middle of a download does not wait for it.
    new UpdateWatcher(pending, std::move(steps),
                      std::chrono::duration_cast<std::chrono::milliseconds>(update_period),
                      std::move(cycle_ended));
}

}  // namespace tovi::updates
