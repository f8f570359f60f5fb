#pragma once
// The update watcher: on its own thread, one cycle at start and then one
// every six hours. A cycle checks for a newer release, downloads and
// verifies it unless that version already waits, stores it in
// PendingUpdate and announces it. Every failure ends the cycle quietly.
// Each request of a cycle keeps to the bounds of its transfer settings
// (updates/release/transfer_bounds.h), so a cycle always ends, whatever a
// server does, and the next one comes.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "updates/release/available_update.h"
#include "updates/update_error.h"
#include "updates/watcher/pending_update.h"
#include "updates/watcher/update_ready.h"

namespace tovi::updates {

inline constexpr std::chrono::seconds update_period{21'600};

// What a cycle does, as functions so the program binds the real check,
// download and event emission, and a test can count or wrap them.
struct WatcherSteps {
    // No update is an empty optional.
    std::function<UpdateResult<std::optional<AvailableUpdate>>()> check;
    // Downloads and verifies; only verified bytes come back.
    std::function<UpdateResult<PackageBytes>(const AvailableUpdate&)> download;
    // Hands the event to the page; may be called from the watcher thread.
    std::function<void(const ShellUpdateReady&)> emit;
    // Why a found release is not offered to this install (it failed its
    // trial here, or a staged rollout has not reached it yet); nothing
    // offers it. Unset: always offered.
    std::function<std::optional<std::string>(const AvailableUpdate&)> hold_back = {};
};

// How a cycle ended.
enum class CycleOutcome {
    no_update,          // the check found nothing newer
    check_failed,       // the check itself failed
    announced_waiting,  // the newest release already waits; announced again
    download_failed,    // downloading or verifying failed, or the install takes none
    stored,             // downloaded, verified, stored and announced
    threw,              // a step threw
    held_back,          // a newer release exists, not offered here (rollout, bad release)
};
// "no update", "check failed", ...: the words the watcher's log uses.
const char* describe(CycleOutcome outcome);

// A cycle's outcome with what it was about, for the record and the journal.
struct CycleReport {
    CycleOutcome outcome = CycleOutcome::threw;
    std::string version;  // the release found, if any
    std::string detail;   // the failed step's error text, or why held back
};

// Told at the end of every cycle, on the watcher's thread.
using CycleObserver = std::function<void(const CycleReport&)>;

// One cycle: check, download and verify, store, announce; everything but
// the wait.
CycleReport run_update_cycle_reported(PendingUpdate& pending, const WatcherSteps& steps);
inline CycleOutcome run_update_cycle(PendingUpdate& pending, const WatcherSteps& steps) {
    return run_update_cycle_reported(pending, steps).outcome;
}

// A running watcher. Destroying it stops the thread (between cycles, or
// after the cycle in progress); the shipped program never destroys it.
class UpdateWatcher {
  public:
    // `pending` must outlive the watcher.
    UpdateWatcher(PendingUpdate& pending, WatcherSteps steps, std::chrono::milliseconds period,
                  CycleObserver cycle_ended = {});
    ~UpdateWatcher();
    UpdateWatcher(const UpdateWatcher&) = delete;
    UpdateWatcher& operator=(const UpdateWatcher&) = delete;

  private:
    void loop();

    PendingUpdate& pending_;
    WatcherSteps steps_;
    std::chrono::milliseconds period_;
    CycleObserver cycle_ended_;
    std::mutex mutex_;  // guards stopping_ only; never held during a cycle
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// Starts the watcher for the life of the process with the six-hour period
// and returns at once, without a handle. `pending` is the registered state,
// which lives as long as the process.
void watch_for_updates(PendingUpdate& pending, WatcherSteps steps, CycleObserver cycle_ended = {});

}  // namespace tovi::updates
