#pragma once
// Staged rollout: a release manifest may spread its release over a stretch
// of time, so that a fault that does not crash reaches a part of the fleet
// before the publisher can stop it, not all of it.
//
//   "rollout": {"start": "2026-12-14T09:00:00Z", "hours": 168}
//
// Each install holds a stable position in [0, 1) (rollout_position.h in the
// watcher room); the release is offered to it once the elapsed fraction of
// the duration has passed that position. The signature covers the package
// alone, so a server or mirror can change this member: stripping it brings
// the release to everyone at once (earlier for some installs), moving the
// start later withholds it, which a server can do anyway by not publishing.
// It gives nobody a way to install anything else.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tovi::updates {

// The longest stretch honoured. A longer one is taken as this long: the
// publisher meant "slowly", and no typo can hold a release back for years.
inline constexpr std::int64_t max_rollout_seconds = 90LL * 24 * 3600;

struct Rollout {
    std::int64_t start_unix = 0;        // UTC seconds
    std::int64_t duration_seconds = 0;  // > 0, at most max_rollout_seconds
    bool operator==(const Rollout&) const = default;
};

struct RolloutField {
    // Absent when the manifest has no usable "rollout": the release goes
    // to every install at once, as it would for a shell that does not know
    // the member.
    std::optional<Rollout> rollout;
    // Why a "rollout" member that is present was not used; empty otherwise.
    std::string ignored_because;
};

// Reads "rollout" from a release manifest document. A malformed member is
// treated as absent (and says why): the same as what a mirror that strips
// it gives, so it hands nobody a new power, while treating it as "not yet"
// would hold every install back from that release, a security fix
// included, until the publisher notices.
RolloutField decode_rollout(const nlohmann::json& manifest);

// The part of the duration that has passed at `now_unix`, in [0, 1].
double rolled_out_fraction(const Rollout& rollout, std::int64_t now_unix);

// Whether an install at `position` is offered the release at `now_unix`:
// always without a rollout, otherwise once the elapsed fraction has passed
// the position. As time advances an answer only ever turns from no to yes.
bool rollout_offers(const std::optional<Rollout>& rollout, double position, std::int64_t now_unix);

}  // namespace tovi::updates
