#pragma once
// The update trial's files. After an update the previous bundle is kept
// until the new version has proven that it starts; both live in a hidden
// folder beside the bundle, on the bundle's file system, so that putting
// the previous bundle back is one exchange of names:
//
//   <folder>/Tovi                    the bundle
//   <folder>/.Tovi.update-trial/     the trial folder
//       trial.json                   the trial record (this header)
//       previous/                    the previous bundle
//   <folder>/.Tovi.bad-release       a version that failed its trial
//
// Every write here is durable before it returns: a power cut at any moment
// must leave a record that tells the truth about the two bundles.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "updates/update_error.h"

namespace tovi::updates {

enum class TrialState {
    installing,    // written before the swap; the bundle may hold either version
    trying,        // the new version has been started (attempts times)
    rolling_back,  // the previous bundle is being put back
};

struct TrialRecord {
    std::filesystem::path bundle;
    std::string from_version;  // the previous bundle's, from its bundle manifest
    std::string to_version;    // the new bundle's
    TrialState state = TrialState::installing;
    int attempts = 0;  // starts of the new version so far
};

std::filesystem::path trial_folder_for(const std::filesystem::path& bundle);
std::filesystem::path previous_bundle_in(const std::filesystem::path& trial_folder);
std::filesystem::path bad_release_file_for(const std::filesystem::path& bundle);

std::string_view to_string(TrialState state);

// Nothing when the folder holds no record. A record that cannot be read or
// understood is an error (and is treated as no trial by the callers, who
// then leave both bundles alone).
UpdateResult<std::optional<TrialRecord>> read_trial_record(
    const std::filesystem::path& trial_folder);

// Replaces the record atomically (a new file renamed over the old one) and
// durably (file and folder synced).
UpdateResult<void> write_trial_record(const std::filesystem::path& trial_folder,
                                      const TrialRecord& record);

// Removes the record durably; a missing record is success.
UpdateResult<void> remove_trial_record(const std::filesystem::path& trial_folder);

// The version recorded as bad for this bundle, if any; a record that cannot
// be read is reported on standard error and ignored.
std::optional<std::string> bad_release(const std::filesystem::path& bundle);
UpdateResult<void> record_bad_release(const std::filesystem::path& bundle,
                                      const std::string& version);
UpdateResult<void> clear_bad_release(const std::filesystem::path& bundle);

}  // namespace tovi::updates
