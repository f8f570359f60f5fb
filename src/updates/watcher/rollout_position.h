#pragma once
// This install's place in a staged rollout (updates/release/rollout.h): a
// number in [0, 1) drawn once from the system's random source and kept
// beside the bundle with the other update state, so that the install's
// answer stays the same from one start to the next:
//
//   <folder>/.Tovi.rollout-position   {"position": 0.7316...}
//
// TOVI_ROLLOUT_POSITION=<number in [0, 1)> overrides it for one process
// (0: first in every stage, as support may want on a machine it watches;
// 0.999: last), and writes nothing.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovi::updates {

inline constexpr const char* rollout_position_variable = "TOVI_ROLLOUT_POSITION";

std::filesystem::path rollout_position_file_for(const std::filesystem::path& bundle);

// A position from text: a plain decimal number in [0, 1); nothing else.
std::optional<double> parse_rollout_position(std::string_view text);

// The position kept for the bundle, without creating one; nothing when
// there is none or it is damaged.
std::optional<double> read_rollout_position(const std::filesystem::path& bundle);

struct RolloutPosition {
    double value = 0;
    // "TOVI_ROLLOUT_POSITION", "kept", "new", or "this run only" when it
    // could not be kept.
    std::string source;
};

// A number in [0, 1) from the system's random source (53 random bits).
double random_rollout_position();

// The override, else the kept position, else a new one that is kept
// (durably). A damaged file is replaced with a fresh position and one
// line on standard error. Where nothing can be written beside the bundle
// (an administrator's install) the position holds for this run only.
RolloutPosition rollout_position(const std::filesystem::path& bundle,
                                 const std::function<double()>& draw = random_rollout_position);

}  // namespace tovi::updates
