#pragma once
// The argument that makes a started program the successor of the one that
// is ending. Without it, a program started while the old process still
// holds the user's one running instance would hand its command line over to
// that process and end, and the old one ends too: no window at all. With
// it, the program takes over as the running instance at once (the ending
// process allows being replaced), then drops the switch from its own
// arguments, so it never piles up over relaunches.
//
// Every road that starts the program in place of a running one passes it:
// App::restart (the relaunch after an update) does, and so must anything
// else that starts the program as a replacement (a rollback's relaunch).

#include <string>
#include <string_view>
#include <vector>

namespace tovi::os {

inline constexpr std::string_view successor_switch = "--replace-instance";

// `args` (without the program name) with the successor switch added once.
std::vector<std::string> successor_arguments(std::vector<std::string> args);

// Removes the switch from `args` (argv[0] first, left alone); true when it
// was there.
bool take_successor_switch(std::vector<std::string>& args);

}  // namespace tovi::os
