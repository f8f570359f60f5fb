#pragma once
// The last update cycle's time and outcome, kept beside the bundle with the
// other update state so that `tovi --update-status` can answer "why did
// this machine not update?" after the fact:
//
//   <folder>/.Tovi.last-check   {"time": 1797130249, "outcome": "check failed",
//                                "version": "", "detail": "..."}
//
// The detail is the error text of the failed step; the updater's texts
// never hold proxy passwords and quote a server's bytes only in short,
// escaped excerpts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "updates/update_error.h"

namespace tovi::updates {

struct LastCheck {
    std::int64_t unix_seconds = 0;  // when the cycle ended
    std::string outcome;            // the watcher's words (watcher.h describe)
    std::string version;            // the release the cycle was about, if any
    std::string detail;             // why it failed or held back; may be empty
    bool operator==(const LastCheck&) const = default;
};

std::filesystem::path last_check_file_for(const std::filesystem::path& bundle);

// Replaces the record durably: a power cut leaves the old or the new one.
UpdateResult<void> write_last_check(const std::filesystem::path& bundle, const LastCheck& check);

// Nothing when no cycle has been recorded; an error for a damaged record.
UpdateResult<std::optional<LastCheck>> read_last_check(const std::filesystem::path& bundle);

}  // namespace tovi::updates
