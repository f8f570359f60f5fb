/*
 * Reads the optional "rollout" member of a release manifest and decides whether an install at a
 * given position is offered the release at a given time. decode_rollout turns a valid member into
 * a start time and a clamped duration, or into an absent rollout with a reason. rollout_offers
 * compares the elapsed share from rolled_out_fraction with the install's position.
 */
#include "updates/release/rollout.h"

#include <algorithm>
#include <cmath>

#include "net/printable_excerpt.h"
#include "updates/release/timestamp.h"

namespace tovi::updates {
namespace {

using nlohmann::json;

RolloutField ignored(std::string why) {
    return RolloutField{std::nullopt, std::move(why)};
}

}  // namespace

RolloutField decode_rollout(const json& manifest) {
    // A non-object manifest, or an absent or null member, gives no rollout and an empty reason:
    // nothing was ignored.
    if (!manifest.is_object()) return {};
    const auto it = manifest.find("rollout");
    if (it == manifest.end() || it->is_null()) return {};
    const json& field = *it;
    if (!field.is_object()) return ignored("`rollout` is not an object");

    const auto start = field.find("start");
    if (start == field.end() || !start->is_string())
        return ignored("`rollout.start` is not a string");
    auto parsed = parse_rfc3339(start->get_ref<const std::string&>());
    if (!parsed)
        return ignored("`rollout.start` is not an RFC 3339 time: " +
                       net::printable_excerpt(parsed.error()));

    const auto hours = field.find("hours");
    if (hours == field.end() || !hours->is_number())
        return ignored("`rollout.hours` is not a number");
    const double h = hours->get<double>();
    // NaN fails every comparison, so it is refused here as well.
    if (!(h > 0)) return ignored("`rollout.hours` is not above zero");
    // Example: 168 hours gives 604800 seconds; 0.0001 hours gives 0.36 seconds, which rounds to 0
    // and is raised to 1; 1e9 hours is clamped to max_rollout_seconds (7776000).
    const double seconds = h * 3600.0;
    // Compared as doubles first: a huge value must not overflow the cast.
    const std::int64_t duration = seconds >= static_cast<double>(max_rollout_seconds)
                                      ? max_rollout_seconds
                                      : std::max<std::int64_t>(1, std::llround(seconds));
    return RolloutField{Rollout{parsed->unix_seconds, duration}, {}};
}

double rolled_out_fraction(const Rollout& rollout, std::int64_t now_unix) {
    // Example: start 1000, duration 100, now 1050 gives 0.5; now 1100 or later gives 1.0.
    if (rollout.duration_seconds <= 0 || now_unix >= rollout.start_unix + rollout.duration_seconds)
        return 1.0;
    if (now_unix <= rollout.start_unix) return 0.0;
    return static_cast<double>(now_unix - rollout.start_unix) /
           static_cast<double>(rollout.duration_seconds);
}

// Position 0 is not offered while the fraction is exactly 0, because the comparison below is
// strict.
bool rollout_offers(const std::optional<Rollout>& rollout, double position, std::int64_t now_unix) {
    if (!rollout) return true;
    const double fraction = rolled_out_fraction(*rollout, now_unix);
    // At the end every position in [0, 1) is in, whatever rounding gave.
    return fraction >= 1.0 || fraction > position;
}

}  // namespace tovi::updates
