#pragma once
// Starting the application again after an update, and ending this process.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovi::os {

// The executable as the process was started, captured before main runs.
// After an update has swapped the bundle, the kernel's view of the running
// file (/proc/self/exe) follows the old file into the unpack directory and
// reads "... (deleted)"; the path we were started from holds the new version.
std::optional<std::filesystem::path> startup_executable();

// The application bundle of an executable that lies in BUNDLE/Contents/MacOS.
std::optional<std::filesystem::path> enclosing_app_bundle(const std::filesystem::path& exe);

// What the relaunch chain did.
struct RelaunchOutcome {
    enum class Step {
        opened_bundle,           // "open -n BUNDLE --args ..." succeeded
        started_bundle_program,  // the Info.plist's CFBundleExecutable was started
        started_executable,      // the executable itself was started
        nothing_started,
    };
    Step step = Step::nothing_started;
    std::filesystem::path program;  // the bundle or program that was started
};

// Reads CFBundleExecutable from a bundle's Info.plist (os/info_plist.h).
using BundleExecutableReader =
    std::function<std::optional<std::string>(const std::filesystem::path& info_plist)>;

// The platform's reader: the Info.plist reader on macOS. Linux builds have
// none and do not link the XML library it needs; there, a folder that looks
// like an app bundle is only ever asked to `open` and then skipped.
BundleExecutableReader platform_bundle_executable_reader();

// Steps 2 to 4 of the chain for `exe` with `args` (without the program
// name); `open_program` is what macOS's /usr/bin/open is to the chain, and
// `read_executable` its Info.plist reader (none: step 3 is skipped).
RelaunchOutcome relaunch_steps(
    const std::filesystem::path& exe, const std::vector<std::string>& args,
    const std::filesystem::path& open_program = "/usr/bin/open",
    const BundleExecutableReader& read_executable = platform_bundle_executable_reader());

// A program that starts the relaunched executable itself and watches it
// (the update trial's watchdog). Once set, relaunch starts `program` with
// `leading` followed by the executable and its arguments, instead of the
// chain; if that cannot be started, the chain runs as before.
void relaunch_through(std::filesystem::path program, std::vector<std::string> leading);

// Runs the chain for the startup executable (or, failing that, the running
// one) and exits with status 0 whatever happened. Cleanup of windows and
// components is the caller's job before this; static destructors are not
// run, since other threads may still be using what they would destroy.
[[noreturn]] void relaunch(const std::vector<std::string>& args_without_program);

}  // namespace tovi::os
