#include "updates/trial/watchdog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "os/library_settings.h"
#include "updates/trial/trial.h"

namespace tovi::updates {
namespace fs = std::filesystem;

namespace {

constexpr const char* kCommand = "watch";
// How often the watchdog looks at the new version and the record. A
// healthy verdict takes ten seconds; a tenth of a second more is nothing.
constexpr auto kPollInterval = std::chrono::milliseconds(100);

std::vector<char*> argv_of(const fs::path& program, const std::vector<std::string>& args,
                           std::vector<std::string>& storage) {
    storage.clear();
    storage.push_back(program.string());
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// The environment of the new version: ours as we were given it, with the
// trial variable set.
std::vector<std::string> trial_environment(const fs::path& trial_folder) {
    std::vector<std::string> env;
    const std::string prefix = std::string(trial_environment_variable) + "=";
    for (char* e : os::environment_for_children())
        if (e && std::strncmp(e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(e);
    env.push_back(prefix + trial_folder.string());
    return env;
}

// Starts the new version. -1 when it cannot be executed at all: the exec
// error comes back over a close-on-exec pipe, whose plain end means the
// program is running.
pid_t start_new_version(const fs::path& trial_folder, const fs::path& program,
                        const std::vector<std::string>& args) {
    std::vector<std::string> arg_storage;
    std::vector<char*> argv = argv_of(program, args, arg_storage);
    std::vector<std::string> env_storage = trial_environment(trial_folder);
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        ::close(fds[0]);
        ::execve(argv[0], argv.data(), envp.data());
        const int err = errno;
        (void)!::write(fds[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(fds[1]);
    int err = 0;
    ssize_t n;
    do n = ::read(fds[0], &err, sizeof err);
    while (n < 0 && errno == EINTR);
    ::close(fds[0]);
    if (n > 0) {
        ::waitpid(pid, nullptr, 0);
        report_trial("cannot start " + program.string() + ": " + std::strerror(err));
        return -1;
    }
    return pid;
}

// Becomes `program`: the previous version after a rollback, or the app
// itself where there is nothing to watch.
[[noreturn]] void start_in_place(const fs::path& program, const std::vector<std::string>& args) {
    exec_program(program, args);
    std::_Exit(1);
}

// Puts the previous version back and becomes it. If the rollback fails the
// bundle holds whichever version the failure left (each step is whole), and
// that one is started.
[[noreturn]] void roll_back_and_restart(const fs::path& trial_folder, const TrialRecord& record,
                                        const fs::path& program,
                                        const std::vector<std::string>& args,
                                        const std::string& why) {
    report_trial(record.to_version + " " + why + "; going back to " + record.from_version);
    if (auto rolled = roll_back_trial(trial_folder, record); !rolled)
        report_trial("rollback failed: " + rolled.error().message);
    start_in_place(program, args);
}

fs::path lock_path(const fs::path& trial_folder) {
    return trial_folder / "watch.lock";
}

std::string ending_text(int status) {
    if (WIFEXITED(status)) return "ended with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("was ended by signal ") + ::strsignal(WTERMSIG(status));
    return "ended";
}

// SIGTERM, and SIGKILL when the grace has passed; returns once it is gone.
void end_new_version(pid_t child) {
    ::kill(child, SIGTERM);
    const auto grace = std::chrono::steady_clock::now() + trial_end_grace;
    while (std::chrono::steady_clock::now() < grace) {
        const pid_t ended = ::waitpid(child, nullptr, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(kPollInterval);
    }
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::chrono::seconds trial_deadline_in_effect() {
    const char* text = std::getenv(trial_deadline_variable);
    if (text == nullptr || *text == '\0') return trial_deadline;
    long long seconds = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9' || seconds > 86400) return trial_deadline;
        seconds = seconds * 10 + (*c - '0');
    }
    if (seconds < 1 || seconds > 86400) return trial_deadline;
    return std::chrono::seconds(seconds);
}

int take_watch_lock(const fs::path& trial_folder) {
    const int fd =
        ::open(lock_path(trial_folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -2;  // no lock to be had: watch all the same
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool trial_is_watched(const fs::path& trial_folder) {
    // O_NONBLOCK: a FIFO put where the lock lives must not hold up the start.
    const int fd =
        ::open(lock_path(trial_folder).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

fs::path watchdog_program(const fs::path& trial_folder) {
    return previous_bundle_in(trial_folder) / watchdog_program_name;
}

std::vector<std::string> watchdog_prefix(const fs::path& trial_folder) {
    return {kCommand, trial_folder.string(), "--"};
}

std::vector<std::string> watchdog_arguments(const fs::path& trial_folder, const fs::path& program,
                                            const std::vector<std::string>& args) {
    std::vector<std::string> out = watchdog_prefix(trial_folder);
    out.push_back(program.string());
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

bool parse_watchdog_arguments(const std::vector<std::string>& arguments, WatchdogRequest& out) {
    if (arguments.size() < 4 || arguments[0] != kCommand || arguments[2] != "--") return false;
    if (arguments[1].empty() || arguments[3].empty()) return false;
    out.trial_folder = arguments[1];
    out.program = arguments[3];
    out.args.assign(arguments.begin() + 4, arguments.end());
    return true;
}

void exec_program(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> storage;
    std::vector<char*> argv = argv_of(program, args, storage);
    ::execv(argv[0], argv.data());
    report_trial("cannot start " + program.string() + ": " + std::strerror(errno));
}

void exec_watchdog(const fs::path& trial_folder, const fs::path& program,
                   const std::vector<std::string>& args) {
    exec_program(watchdog_program(trial_folder), watchdog_arguments(trial_folder, program, args));
}

int watch_trial(const fs::path& trial_folder, const fs::path& program,
                const std::vector<std::string>& args) {
    // A terminal that goes away must not end the watch.
    ::signal(SIGHUP, SIG_IGN);
    auto read = read_trial_record(trial_folder);
    if (!read || !*read) {
        if (!read) report_trial(read.error().message);
        start_in_place(program, args);  // nothing to watch: just start it
    }
    TrialRecord record = **read;
    // Another watchdog has this trial: this start is a second launch of the
    // app, which goes to the running instance.
    if (take_watch_lock(trial_folder) == -1) start_in_place(program, args);
    if (record.attempts >= max_trial_starts || record.state == TrialState::rolling_back)
        roll_back_and_restart(trial_folder, record, program, args, "did not start");

    // Counted before the start, so that a crash of everything during it
    // still counts it.
    record.attempts += 1;
    record.state = TrialState::trying;
    if (auto written = write_trial_record(trial_folder, record); !written) {
        // Without a record nobody could finish the trial later: start the
        // new version unsupervised, as an update did before trials.
        report_trial(written.error().message);
        start_in_place(program, args);
    }

    const pid_t child = start_new_version(trial_folder, program, args);
    if (child < 0) roll_back_and_restart(trial_folder, record, program, args, "cannot be started");

    const auto deadline = std::chrono::steady_clock::now() + trial_deadline_in_effect();
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                // Quit before it was judged; the next start goes on trying.
                return 0;
            }
            // A verdict only while the trial is still open: the record gone
            // means the new version turned healthy before it ended.
            auto now = read_trial_record(trial_folder);
            if (now && *now)
                roll_back_and_restart(trial_folder, **now, program, args, ending_text(status));
            return 0;
        }
        if (ended < 0 && errno != EINTR) return 0;
        auto now = read_trial_record(trial_folder);
        if (now && !*now) return 0;  // healthy: the new version removed the record
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kPollInterval);
    }

    // Past the deadline and not healthy. Whatever status it ends with now
    // (the app quits with 0 on SIGTERM) is no quit of the user's.
    end_new_version(child);
    auto now = read_trial_record(trial_folder);
    if (now && !*now) {
        // It turned healthy in the moment between the last look and the
        // signal: it was good, so it is started again, off trial.
        start_in_place(program, args);
    }
    const TrialRecord& judged = now && *now ? **now : record;
    roll_back_and_restart(
        trial_folder, judged, program, args,
        "did not turn healthy within " + std::to_string(trial_deadline_in_effect().count()) + " s");
}

}  // namespace tovi::updates
