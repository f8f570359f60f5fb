/*
 * Builds the plain-text report for `--update-status`. update_status_text finds the bundle from the
 * startup executable, then appends facts in a fixed order through endpoints, last_check, trial and
 * rollout, each writing its own "name: value" lines into the one shared string. Only the endpoints
 * section does without a bundle; when the bundle is unknown the report ends after it. A record
 * that cannot be read or is missing becomes a line of its own, so one failed read does not end the
 * report.
 */
#include "app/update_status.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "base/utf8.h"
#include "net/route_description.h"
#include "os/relaunch.h"
#include "updates/install/bundle_manifest.h"
#include "updates/release/check.h"
#include "updates/release/settings.h"
#include "updates/trial/trial_record.h"
#include "updates/version.h"
#include "updates/watcher/last_check.h"
#include "updates/watcher/rollout_position.h"
#include "updates/watcher/watcher.h"

namespace tovi::app {
namespace {

namespace fs = std::filesystem;

// Paths may hold bytes that are not UTF-8; those are replaced before the path enters the text.
std::string shown(const fs::path& path) {
    return replace_invalid_utf8(path.string());
}

std::string utc_time(std::int64_t unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    // A time gmtime_r cannot convert is shown as its raw seconds; otherwise 0 becomes "1970-01-01
    // 00:00:00 UTC".
    if (::gmtime_r(&t, &tm) == nullptr) return std::to_string(unix_seconds);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// Either version failing to parse yields false, so an unparsable version never counts as newer.
bool is_newer(const std::string& candidate, const std::string& running) {
    auto a = updates::parse_version(candidate);
    auto b = updates::parse_version(running);
    return a && b && updates::compare_versions(*a, *b) > 0;
}

void endpoints(std::string& out, const config::Record& record, const std::string& running) {
    auto settings = updates::parse_updater_settings(record.document);
    // Settings that cannot be parsed give a single "none usable" line with the reason and no
    // endpoint lines.
    if (!settings) {
        out += "endpoints: none usable: " + settings.error().message + "\n";
        return;
    }
    if (settings->endpoints.empty()) out += "endpoints: none\n";
    // With a parsable running version, each URL is shown templated as a check with a default
    // CheckContext would build it; otherwise its bare href.
    auto version = updates::parse_version(running);
    for (const url::Url& endpoint : settings->endpoints) {
        const std::string url =
            version ? updates::template_endpoint(endpoint.href(), *version, updates::CheckContext{})
                    : endpoint.href();
        // Credentials are stripped before printing, and the route is described without going to
        // the network.
        out += "endpoint: " + net::without_credentials(url) + "\n";
        out += "  route: " + net::describe_route_offline(url) + "\n";
    }
}

void last_check(std::string& out, const fs::path& bundle, const std::string& running,
                const std::string& identifier) {
    auto check = updates::read_last_check(bundle);
    if (!check) {
        out += "last check: unreadable: " + check.error().message + "\n";
        return;
    }
    // No record: whether the bundle's folder is writable by this user tells "not kept here" apart
    // from "none recorded".
    if (!*check) {
        // An administrator's install: the user's shell cannot keep the
        // record there, but the journal has every cycle.
        if (::access(bundle.parent_path().c_str(), W_OK) != 0)
            out +=
                "last check: not kept here (this user cannot write beside the bundle); see "
                "journalctl --user -t " +
                identifier + "\n";
        else
            out += "last check: none recorded\n";
        out += "waiting release: none\n";
        return;
    }
    const updates::LastCheck& c = **check;
    out += "last check: " + utc_time(c.unix_seconds) + ": " + c.outcome;
    if (!c.version.empty()) out += " (" + c.version + ")";
    if (!c.detail.empty()) out += ": " + c.detail;
    out += "\n";
    // The package waits in the memory of the shell that downloaded it; once
    // that version runs, it is installed, not waiting.
    const bool waiting =
        (c.outcome == updates::describe(updates::CycleOutcome::stored) ||
         c.outcome == updates::describe(updates::CycleOutcome::announced_waiting)) &&
        is_newer(c.version, running);
    if (waiting)
        out += "waiting release: " + c.version +
               " (downloaded and verified; held by the running shell until installed, "
               "downloaded again after a restart)\n";
    else
        out += "waiting release: none\n";
}

void trial(std::string& out, const fs::path& bundle) {
    const fs::path folder = updates::trial_folder_for(bundle);
    auto record = updates::read_trial_record(folder);
    // Three cases: unreadable record, no trial, or a trial with its versions, state, start count
    // and previous bundle.
    if (!record) {
        out += "trial: unreadable record: " + record.error().message + "\n";
    } else if (!*record) {
        out += "trial: none\n";
    } else {
        const updates::TrialRecord& r = **record;
        out += "trial: " + r.from_version + " -> " + r.to_version + ", " +
               std::string(updates::to_string(r.state)) + ", " + std::to_string(r.attempts) +
               " start(s) so far; previous bundle in " +
               shown(updates::previous_bundle_in(folder)) + "\n";
    }
    // The bad release line is printed whether or not a trial record exists.
    if (auto bad = updates::bad_release(bundle))
        out += "bad release: " + replace_invalid_utf8(*bad) +
               " (failed its trial here; not offered again until a later release; delete " +
               shown(updates::bad_release_file_for(bundle)) + " to offer it again)\n";
    else
        out += "bad release: none\n";
}

void rollout(std::string& out, const fs::path& bundle, const std::string& identifier) {
    // A non-empty variable that parses wins over any file; one that does not parse is reported as
    // ignored and the files are tried.
    if (const char* set = std::getenv(updates::rollout_position_variable); set && *set) {
        if (auto value = updates::parse_rollout_position(set)) {
            out += "rollout position: " + std::to_string(*value) + " (from " +
                   updates::rollout_position_variable + ")\n";
            return;
        }
        out += std::string("rollout position: ") + updates::rollout_position_variable +
               " is not a number in [0, 1); ignored\n";
    }
    const fs::path beside = updates::rollout_position_file_for(bundle);
    const fs::path own = updates::user_rollout_position_file(identifier);
    // The file beside the bundle is read first, then the user's own file.
    if (auto kept = updates::read_rollout_position(bundle))
        out += "rollout position: " + std::to_string(*kept) + " (kept in " + shown(beside) + ")\n";
    else if (auto user = updates::read_rollout_position(bundle, own))
        out += "rollout position: " + std::to_string(*user) + " (kept in " + shown(own) + ")\n";
    else
        out += "rollout position: none yet (drawn at the first staged release)\n";
}

}  // namespace

std::string update_status_text(const config::Record& record, const config::PackageInfo& package) {
    // An empty product name in the record falls back to the package name.
    const std::string name = record.product_name.empty() ? package.name : record.product_name;
    std::string out = "version: " + name + " " + package.version + "\n";

    std::optional<fs::path> bundle;
    if (auto exe = os::startup_executable()) {
        if (auto b = updates::bundle_path_for(*exe)) bundle = *b;
    }
    if (!bundle) {
        out += "bundle: unknown (cannot tell where this program is)\n";
    } else if (auto updatable = updates::check_updatable_install(*bundle, record.identifier);
               !updatable) {
        out +=
            "bundle: " + shown(*bundle) + " (updates nothing: " + updatable.error().message + ")\n";
    } else {
        out += "bundle: " + shown(*bundle) + "\n";
    }

    endpoints(out, record, package.version);
    // Last check, trial and rollout state all live beside the bundle, so without one there is
    // nothing more to read.
    if (!bundle) return out;
    last_check(out, *bundle, package.version, record.identifier);
    trial(out, *bundle);
    rollout(out, *bundle, record.identifier);
    return out;
}

}  // namespace tovi::app
