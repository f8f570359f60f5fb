/*
 * Keeps the trial's small files: the JSON record inside the trial folder and the bad-release note
 * beside the bundle, both found by names derived from the bundle path. Reads go through
 * read_small_file, which caps the size and turns a missing file into nothing. Writes and removals
 * go through the durable os helpers, and every failure becomes an update error carrying the path
 * or a short reason.
 */
#include "updates/trial/trial_record.h"

#include <nlohmann/json.hpp>

#include "os/durable.h"
#include "os/read_file.h"
#include "updates/install/install.h"
#include "updates/trial/trial.h"

namespace tovi::updates {
namespace fs = std::filesystem;

namespace {

constexpr const char* kRecordName = "trial.json";
// A record is a few hundred bytes; anything much larger is not ours.
constexpr std::size_t kMaxRecordSize = 64 * 1024;

// Accepts exactly the texts to_string produces, so a state added to the enum must also be added to
// this list or its records are rejected as unknown.
std::optional<TrialState> parse_state(std::string_view text) {
    for (TrialState s : {TrialState::installing, TrialState::trying, TrialState::rolling_back})
        if (to_string(s) == text) return s;
    return std::nullopt;
}

// The whole of a small regular file, not followed through a symbolic link;
// nothing when there is none.
UpdateResult<std::optional<std::string>> read_small_file(const fs::path& path) {
    auto text = os::read_regular_file(path, kMaxRecordSize);
    if (text) return std::optional<std::string>(std::move(*text));
    // A missing file is not an error and means no trial or no bad release; any other read failure
    // is, prefixed with the path.
    if (text.error().failure == os::ReadFileFailure::missing) return std::optional<std::string>{};
    return update_error(path.string() + " " + text.error().reason);
}

}  // namespace

fs::path trial_folder_for(const fs::path& bundle) {
    // For /opt/apps/Tovi this gives /opt/apps/.Tovi.update-trial, in the same folder as the
    // bundle.
    return bundle.parent_path() / ("." + bundle.filename().string() + ".update-trial");
}

fs::path previous_bundle_in(const fs::path& trial_folder) {
    // Delegates to kept_previous_bundle, so the install and the rollback name the same folder.
    return kept_previous_bundle(trial_folder);
}

fs::path bad_release_file_for(const fs::path& bundle) {
    return bundle.parent_path() / ("." + bundle.filename().string() + ".bad-release");
}

std::string_view to_string(TrialState state) {
    switch (state) {
        case TrialState::installing:
            return "installing";
        case TrialState::trying:
            return "trying";
        case TrialState::rolling_back:
            return "rolling back";
    }
    // Reached only for a value outside the enum; the empty text matches no state in parse_state.
    return "";
}

UpdateResult<std::optional<TrialRecord>> read_trial_record(const fs::path& trial_folder) {
    const fs::path path = trial_folder / kRecordName;
    auto text = read_small_file(path);
    if (!text) return unexpected(text.error());
    if (!*text) return std::optional<TrialRecord>{};
    // Parsed with exceptions off: text that is not JSON yields a discarded value, which fails the
    // object check below.
    const auto doc = nlohmann::json::parse(**text, nullptr, false);
    if (!doc.is_object()) return update_error(path.string() + " is not a JSON object");
    TrialRecord record;
    // at() on a missing key and get<> on a wrong type throw json exceptions; both become an error
    // naming the record.
    try {
        record.bundle = doc.at("bundle").get<std::string>();
        record.from_version = doc.at("from").get<std::string>();
        record.to_version = doc.at("to").get<std::string>();
        auto state = parse_state(doc.at("state").get<std::string>());
        if (!state) return update_error(path.string() + ": unknown state");
        record.state = *state;
        record.attempts = doc.at("attempts").get<int>();
    } catch (const nlohmann::json::exception& e) {
        return update_error(path.string() + ": " + e.what());
    }
    // Empty strings and negative attempts are refused, so callers can compare attempts and
    // versions without further checks.
    if (record.bundle.empty() || record.from_version.empty() || record.to_version.empty() ||
        record.attempts < 0)
        return update_error(path.string() + ": incomplete record");
    return std::optional<TrialRecord>(std::move(record));
}

UpdateResult<void> write_trial_record(const fs::path& trial_folder, const TrialRecord& record) {
    const nlohmann::json doc = {
        {"bundle", record.bundle.string()}, {"from", record.from_version},
        {"to", record.to_version},          {"state", to_string(record.state)},
        {"attempts", record.attempts},
    };
    // The replace handler substitutes invalid UTF-8 in the path or versions instead of throwing,
    // so serialising does not fail.
    const std::string text =
        doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (auto written = os::replace_file_durably(trial_folder / kRecordName, text); !written)
        return update_error("cannot write the update trial record: " + written.error());
    return {};
}

UpdateResult<void> remove_trial_record(const fs::path& trial_folder) {
    if (auto removed = os::remove_file_durably(trial_folder / kRecordName); !removed)
        return update_error("cannot remove the update trial record: " + removed.error());
    return {};
}

// Every failure is reported and becomes nothing, so an unreadable note lets may_offer_release
// offer any version.
std::optional<std::string> bad_release(const fs::path& bundle) {
    auto text = read_small_file(bad_release_file_for(bundle));
    if (!text) {
        report_trial("ignored: " + text.error().message);
        return std::nullopt;
    }
    if (!*text) return std::nullopt;
    const auto doc = nlohmann::json::parse(**text, nullptr, false);
    if (!doc.is_object() || !doc.contains("version") || !doc["version"].is_string()) {
        report_trial("ignored " + bad_release_file_for(bundle).string() + ": not a record");
        return std::nullopt;
    }
    return doc["version"].get<std::string>();
}

UpdateResult<void> record_bad_release(const fs::path& bundle, const std::string& version) {
    // One version per bundle: recording a new bad release replaces the earlier one.
    const nlohmann::json doc = {{"version", version}};
    if (auto written = os::replace_file_durably(bad_release_file_for(bundle), doc.dump() + "\n");
        !written)
        return update_error("cannot record the failed release: " + written.error());
    return {};
}

UpdateResult<void> clear_bad_release(const fs::path& bundle) {
    if (auto removed = os::remove_file_durably(bad_release_file_for(bundle)); !removed)
        return update_error("cannot clear the failed release: " + removed.error());
    return {};
}

}  // namespace tovi::updates
