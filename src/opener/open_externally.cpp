// Starting the system opener without waiting for it.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "opener/opener.h"
#include "os/library_settings.h"
#include "os/process.h"

namespace tovi::opener {
namespace {

void* reap(void* data) {
    const auto pid = static_cast<pid_t>(reinterpret_cast<std::intptr_t>(data));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

// A detached thread that waits for the child, so that it leaves no zombie
// and nobody on the main loop waits. It needs next to no stack.
void reap_in_background(pid_t pid) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    // Without a thread the child stays a zombie until the shell ends: a
    // leak of one process entry, not a reason to fail an opening that
    // already happened.
    (void)pthread_create(&thread, &attr, reap, reinterpret_cast<void*>(std::intptr_t{pid}));
    pthread_attr_destroy(&attr);
}

Expected<pid_t, shell::ShellError> start(const std::filesystem::path& program,
                                         const std::vector<std::string>& args) {
    std::vector<std::string> storage{program.string()};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // The browser may live long; it should not hold our sockets and files.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    // Whatever the shell's threads block or catch, the opener starts plain.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The environment the shell was started with: the browser makes its own
    // choice of renderer and GL.
    auto env = os::environment_for_children();
    pid_t pid = 0;
    const int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0)
        return unexpected(
            shell::ShellError{"cannot start " + program.string() + ": " + std::strerror(err)});
    return pid;
}

}  // namespace

Expected<void, shell::ShellError> open_externally(std::string_view url) {
#ifdef __APPLE__
    const std::filesystem::path program = "/usr/bin/open";
    const std::vector<std::string> args{"--", std::string(url)};
#else
    // xdg-open takes exactly one argument and has no "--"; a URL never
    // starts with '-' (its scheme starts with a letter), so it cannot be
    // mistaken for an option.
    auto found = os::find_program("xdg-open");
    if (!found) return unexpected(shell::ShellError{"xdg-open is not on PATH"});
    const std::filesystem::path program = *found;
    const std::vector<std::string> args{std::string(url)};
#endif
    auto pid = start(program, args);
    if (!pid) return unexpected(pid.error());
    reap_in_background(*pid);
    return {};
}

}  // namespace tovi::opener
