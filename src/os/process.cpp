/*
 * Starts child programs in three ways, all from a resolved path, an exec-ready argv and the
 * environment from environment_for_children. run_and_wait and run_and_capture use posix_spawn,
 * with SpawnAttr resetting signal mask and dispositions and FileActions pointing the standard
 * streams at /dev/null or a pipe, then reap the child through wait_for. spawn_detached forks twice
 * instead and reports an exec failure back through a close-on-exec pipe. find_program and
 * current_exe locate a program on PATH and the running executable.
 */
#include "os/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "os/library_settings.h"

namespace tovi::os {
namespace {

std::string errno_text(int err) {
    return std::strerror(err);
}

ProcessError error_for(const std::string& what, const std::filesystem::path& program, int err) {
    return ProcessError{what + " " + program.string() + ": " + errno_text(err)};
}

// argv for exec: built before any fork or spawn so the child never allocates.
class Argv {
  public:
    // storage_ is filled completely before pointers_ takes each string's data(), because growing
    // storage_ afterwards could move the characters; the trailing null ends the array as exec
    // requires.
    Argv(const std::filesystem::path& program, const std::vector<std::string>& args) {
        storage_.reserve(args.size() + 1);
        storage_.push_back(program.string());
        storage_.insert(storage_.end(), args.begin(), args.end());
        for (auto& s : storage_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    // The pointers stay valid only while this Argv lives, so it must outlive the spawn or exec
    // that uses them.
    char* const* get() { return pointers_.data(); }

  private:
    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};

// Resolves a bare name on PATH; anything with a '/' is used as it is.
Expected<std::filesystem::path, ProcessError> resolve(const std::filesystem::path& program) {
    // A '/' anywhere, as in ./tool or /usr/bin/open, skips the PATH search; whether the file runs
    // is left to the spawn.
    if (program.string().find('/') != std::string::npos) return program;
    if (auto found = find_program(program.string())) return *found;
    return unexpected(ProcessError{program.string() + ": not found on PATH"});
}

// waitpid is retried only on EINTR, and any other error is returned. A normal exit gives exited
// true with the exit code; otherwise the terminating signal number is given with exited false.
Expected<ExitStatus, ProcessError> wait_for(pid_t pid) {
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) >= 0) break;
        if (errno != EINTR) return unexpected(ProcessError{"waitpid: " + errno_text(errno)});
    }
    if (WIFEXITED(status)) return ExitStatus{true, WEXITSTATUS(status)};
    return ExitStatus{false, WTERMSIG(status)};
}

// Spawn attributes every child gets: no blocked signals and default
// dispositions, whatever the shell's own threads have set up.
class SpawnAttr {
  public:
    // Both flags are needed: without them posix_spawn passes on the caller's signal mask, and
    // signals the caller ignores stay ignored across exec.
    SpawnAttr() {
        posix_spawnattr_init(&attr_);
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &all);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    const posix_spawnattr_t* get() const { return &attr_; }

  private:
    posix_spawnattr_t attr_;
};

class FileActions {
  public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    // The mode 0 is unused, since no caller passes O_CREAT and /dev/null already exists.
    void null_device(int fd, int flags) {
        posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0);
    }
    void dup_to(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

// A candidate counts only if stat sees a regular file and access grants execute permission, so a
// directory with the program's name is skipped.
std::optional<std::filesystem::path> find_program(const std::string& name) {
    if (name.empty()) return std::nullopt;
    auto runnable = [](const std::filesystem::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos) {
        if (runnable(name)) return std::filesystem::path(name);
        return std::nullopt;
    }
    const char* env = std::getenv("PATH");
    // Entries are tried in order and the first runnable one wins; PATH "/a::/b" tries /a/name,
    // ./name, then /b/name.
    std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find(':', start);
        std::string dir =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry means the current directory, as the shell reads PATH.
        std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (runnable(candidate)) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

Expected<ExitStatus, ProcessError> run_and_wait(const std::filesystem::path& program,
                                                const std::vector<std::string>& args) {
    auto path = resolve(program);
    if (!path) return unexpected(path.error());
    FileActions actions;
    actions.null_device(STDIN_FILENO, O_RDONLY);
    actions.null_device(STDOUT_FILENO, O_WRONLY);
    actions.null_device(STDERR_FILENO, O_WRONLY);
    SpawnAttr attr;
    Argv argv(*path, args);
    // env points into environ's own strings, so the environment must not change before posix_spawn
    // has used it.
    auto env = environment_for_children();
    pid_t pid = 0;
    int err = posix_spawn(&pid, path->c_str(), actions.get(), attr.get(), argv.get(), env.data());
    if (err != 0) return unexpected(error_for("cannot start", *path, err));
    return wait_for(pid);
}

Expected<Captured, ProcessError> run_and_capture(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args) {
    auto path = resolve(program);
    if (!path) return unexpected(path.error());
    int fds[2];
    // O_CLOEXEC on both ends keeps the pipe out of other children; only the dup2 copy on this
    // child's stdout survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) return unexpected(ProcessError{"pipe: " + errno_text(errno)});
    FileActions actions;
    actions.null_device(STDIN_FILENO, O_RDONLY);
    actions.dup_to(fds[1], STDOUT_FILENO);  // dup2 clears close-on-exec on the copy
    actions.null_device(STDERR_FILENO, O_WRONLY);
    SpawnAttr attr;
    Argv argv(*path, args);
    auto env = environment_for_children();
    pid_t pid = 0;
    int err = posix_spawn(&pid, path->c_str(), actions.get(), attr.get(), argv.get(), env.data());
    ::close(fds[1]);
    if (err != 0) {
        ::close(fds[0]);
        return unexpected(error_for("cannot start", *path, err));
    }
    Captured result;
    char buf[4096];
    // Reads until end of file, which comes once the child and anything inheriting its stdout have
    // closed it. EINTR retries; any other read error just stops reading, keeps what was read and
    // still waits.
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            result.output.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    // The wait comes only after the pipe is drained, so a child writing more than the pipe holds
    // cannot block forever while the parent waits.
    auto status = wait_for(pid);
    if (!status) return unexpected(status.error());
    result.status = *status;
    return result;
}

Expected<void, ProcessError> spawn_detached(const std::filesystem::path& program,
                                            const std::vector<std::string>& args) {
    auto path = resolve(program);
    if (!path) return unexpected(path.error());
    // Double fork: the grandchild is adopted by init (or a subreaper) and we
    // reap the short-lived middle child at once, so no zombie stays behind.
    // A close-on-exec pipe carries an exec failure back; EOF means it ran.
    // Everything the children need is prepared here: between fork and exec
    // only async-signal-safe calls are made.
    Argv argv(*path, args);
    auto env = environment_for_children();
    const char* file = path->c_str();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return unexpected(ProcessError{"pipe: " + errno_text(errno)});
    sigset_t none;
    sigemptyset(&none);

    pid_t middle = fork();
    if (middle < 0) {
        int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return unexpected(ProcessError{"fork: " + errno_text(err)});
    }
    if (middle == 0) {
        ::close(fds[0]);
        // The middle child sends a fork failure's errno up the pipe and exits 1; on success it
        // exits 0 at once, so the parent's wait_for returns promptly.
        pid_t grandchild = fork();
        if (grandchild < 0) {
            int err = errno;
            (void)!::write(fds[1], &err, sizeof err);
            _exit(1);
        }
        if (grandchild > 0) _exit(0);
        // fork, unlike posix_spawn with SpawnAttr, keeps handlers and the mask, and ignored
        // signals and the mask would survive exec; so each is reset by hand. SIGKILL and SIGSTOP
        // cannot be changed.
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig == SIGKILL || sig == SIGSTOP) continue;
            struct sigaction sa {};
            sa.sa_handler = SIG_DFL;
            sigaction(sig, &sa, nullptr);
        }
        sigprocmask(SIG_SETMASK, &none, nullptr);
#ifdef SYS_close_range
        // The new program should not inherit our sockets and files.
        syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#endif
        // On success the close-on-exec write end vanishes with the exec and the parent reads end
        // of file; on failure errno is written first and the grandchild exits 127.
        execve(file, argv.get(), env.data());
        int err = errno;
        (void)!::write(fds[1], &err, sizeof err);
        _exit(127);
    }
    ::close(fds[1]);
    // Only a full sizeof(int) read counts as a failure report; end of file, a short read or a read
    // error all count as started.
    int child_errno = 0;
    ssize_t got = 0;
    for (;;) {
        got = ::read(fds[0], &child_errno, sizeof child_errno);
        if (got >= 0 || errno != EINTR) break;
    }
    ::close(fds[0]);
    (void)wait_for(middle);
    if (got == static_cast<ssize_t>(sizeof child_errno))
        return unexpected(error_for("cannot start", *path, child_errno));
    return {};
}

// readlink neither adds a NUL nor reports truncation, so a result that fills the buffer may be
// cut; the buffer doubles from 256 to 512 and so on until the length is strictly smaller than it.
Expected<std::filesystem::path, ProcessError> current_exe() {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return unexpected(ProcessError{"/proc/self/exe: " + errno_text(errno)});
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return std::filesystem::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace tovi::os
