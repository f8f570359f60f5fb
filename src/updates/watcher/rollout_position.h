#pragma once
// This install's place in a staged rollout (updates/release/rollout.h): a
// number in [0, 1) drawn once from the system's random source and kept
// beside the bundle with the other update state, so that the install's
// answer stays the same from one start to the next:
//
//   <folder>/.Tovi.rollout-position   {"position": 0.7316...}
//
// An administrator's install cannot be written beside by its users: there
// each user keeps the position in their own data folder of the app, so that
// it is still drawn once (a position drawn at every start would bring every
// release to such machines early).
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

// $XDG_DATA_HOME/<identifier>/rollout-position (~/.local/share without the
// variable); empty when neither the variable nor HOME names a folder.
std::filesystem::path user_rollout_position_file(std::string_view identifier);

// A position from text: a plain decimal number in [0, 1); nothing else.
std::optional<double> parse_rollout_position(std::string_view text);

// The position kept for the bundle (beside it, else in `user_file`),
// without creating one; nothing when there is none or it is damaged.
std::optional<double> read_rollout_position(const std::filesystem::path& bundle,
                                            const std::filesystem::path& user_file = {});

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
// (an administrator's install) it is kept in `user_file`, and only where
// that cannot be written either does it hold for this run only.
RolloutPosition rollout_position(const std::filesystem::path& bundle,
                                 const std::function<double()>& draw = random_rollout_position,
                                 const std::filesystem::path& user_file = {});

}  // namespace tovi::updates
