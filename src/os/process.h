#pragma once
// Child processes: the few ways the shell starts other programs.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"

namespace tovi::os {

struct ProcessError {
    std::string message;
};

// How a waited-for child ended.
struct ExitStatus {
    bool exited = false;  // false: ended by a signal
    int code = 0;         // exit code, or the signal number
    bool success() const { return exited && code == 0; }
};

// Looks a program name up on PATH (a name with a '/' is taken as a path).
std::optional<std::filesystem::path> find_program(const std::string& name);

// Starts `program` with `args` (not including argv[0]), stdin/stdout/stderr
// on the null device, and waits for it.
Expected<ExitStatus, ProcessError> run_and_wait(const std::filesystem::path& program,
                                                const std::vector<std::string>& args);

// Like run_and_wait, but collects standard output (stdin and stderr on the
// null device).
struct Captured {
    ExitStatus status;
    std::string output;
};
Expected<Captured, ProcessError> run_and_capture(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args);

// Starts `program` without waiting for it; the child is not a zombie of ours
// for long (it is reaped or outlives us). Inherits the standard streams.
Expected<void, ProcessError> spawn_detached(const std::filesystem::path& program,
                                            const std::vector<std::string>& args);

// Path of the running executable.
Expected<std::filesystem::path, ProcessError> current_exe();

}  // namespace tovi::os
