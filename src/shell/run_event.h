#pragma once
// Events of the main loop, in the order a run sees them: Ready once and
// first (the setup hook has just run), ExitRequested each time the last
// window has been destroyed (nothing prevents the exit, so the loop ends),
// Exit once and last (after the shell's cleanup, before run() returns).

namespace tovi::shell {

enum class RunEvent { ready, exit_requested, exit };

}  // namespace tovi::shell
