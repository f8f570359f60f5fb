/*
 * Restarts the running program, then exits at once. The executable path is captured during static
 * initialisation. If relaunch_through has already registered a supervisor, relaunch starts that
 * with the path and arguments. Otherwise, or if that start fails, relaunch_steps tries in turn:
 * open_program on the enclosing bundle, the program named in the bundle's Info.plist, then the
 * executable path itself, each started detached.
 */
#include "os/relaunch.h"

#include <unistd.h>

#include <cstdio>

#include "os/process.h"
#if defined(__APPLE__)
#include "os/info_plist.h"
#endif

namespace tovi::os {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> read_startup_executable() {
    auto exe = current_exe();
    if (!exe) return std::nullopt;
    return *exe;
}

// Initialised during static initialisation, which is before main and so
// before any update could have swapped the bundle.
const std::optional<fs::path> startup_exe = read_startup_executable();

// With program X and leading {"--wait"}, relaunch runs X --wait /path/to/exe followed by the
// original arguments.
struct Supervisor {
    fs::path program;
    std::vector<std::string> leading;
};
// Written only by relaunch_through and read by relaunch, with no locking.
std::optional<Supervisor> supervisor;

}  // namespace

std::optional<fs::path> startup_executable() {
    return startup_exe;
}

// The executable must sit at <bundle>/Contents/MacOS/<name>; /Applications/T.app/Contents/MacOS/t
// gives /Applications/T.app. Neither a .app suffix nor the bundle's existence is checked.
std::optional<fs::path> enclosing_app_bundle(const fs::path& exe) {
    fs::path macos = exe.parent_path();
    fs::path contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
    fs::path bundle = contents.parent_path();
    if (bundle.filename().empty()) return std::nullopt;  // "/Contents/MacOS/x"
    return bundle;
}

// Off Apple platforms the empty function makes relaunch_steps skip the Info.plist step.
BundleExecutableReader platform_bundle_executable_reader() {
#if defined(__APPLE__)
    return bundle_executable_name;
#else
    return {};
#endif
}

RelaunchOutcome relaunch_steps(const fs::path& exe, const std::vector<std::string>& args,
                               const fs::path& open_program,
                               const BundleExecutableReader& read_executable) {
    using Step = RelaunchOutcome::Step;
    if (auto bundle = enclosing_app_bundle(exe)) {
        std::vector<std::string> open_args{"-n", bundle->string(), "--args"};
        open_args.insert(open_args.end(), args.begin(), args.end());
        auto opened = run_and_capture(open_program, open_args);
        // Only an open_program run that starts and exits 0 counts; otherwise the bundle's own
        // program is tried.
        if (opened && opened->status.success()) return {Step::opened_bundle, *bundle};
        auto name =
            read_executable ? read_executable(*bundle / "Contents" / "Info.plist") : std::nullopt;
        if (name) {
            fs::path program = *bundle / "Contents" / "MacOS" / *name;
            if (spawn_detached(program, args)) return {Step::started_bundle_program, program};
            // A named program that cannot start still leaves the running
            // executable to try.
        }
    }
    // Also reached at once when exe is not inside a bundle.
    if (spawn_detached(exe, args)) return {Step::started_executable, exe};
    return {Step::nothing_started, exe};
}

void relaunch_through(fs::path program, std::vector<std::string> leading) {
    supervisor = Supervisor{std::move(program), std::move(leading)};
}

void relaunch(const std::vector<std::string>& args_without_program) {
    std::optional<fs::path> exe = startup_executable();
    // If the path could not be read during static initialisation, it is read again now.
    if (!exe) exe = read_startup_executable();
    bool started = false;
    if (exe && supervisor) {
        std::vector<std::string> args = supervisor->leading;
        args.push_back(exe->string());
        args.insert(args.end(), args_without_program.begin(), args_without_program.end());
        started = spawn_detached(supervisor->program, args).has_value();
    }
    // relaunch_steps' outcome is ignored, since the process exits either way.
    if (exe && !started) relaunch_steps(*exe, args_without_program);
    // _exit skips stdio flushing, atexit handlers and static destructors, so buffered output is
    // flushed by hand first.
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace tovi::os
