#pragma once
// The library entry: assembles the application from the window shell, its
// two components and the compiled-in context, and runs the main loop. The
// process ends inside: status 0 after the last window or Quit (or a
// relaunch), 101 after a fatal stop during start.

namespace tovi::app {

[[noreturn]] void run();

}  // namespace tovi::app
