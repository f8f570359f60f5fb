#include "os/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "os/library_settings.h"

namespace tovi::os {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE

struct Removal {
    std::string first_failure;
    int failures = 0;

    void note(const fs::path& shown, int err) {
        if (failures++ == 0) first_failure = shown.string() + ": " + std::strerror(err);
    }
};

std::vector<std::string> names_in(int folder) {
    std::vector<std::string> names;
    int list_fd = ::dup(folder);
    if (list_fd < 0) return names;
    DIR* dir = ::fdopendir(list_fd);
    if (!dir) {
        ::close(list_fd);
        return names;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string n = entry->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
    }
    ::closedir(dir);
    return names;
}

// Removes `name` in the folder `parent` with everything below it; false
// when something stayed. Only the entries that could not go are noted, not
// the folders that stayed because of them.
bool remove_at(int parent, const char* name, const fs::path& shown, Removal& removal) {
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        removal.note(shown, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
        removal.note(shown, errno);
        return false;
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name, flags);
    if (fd < 0 && errno == EACCES) {
        // Without read and search permission the folder cannot even be
        // opened, so this one change goes by name.
        if (::fchmodat(parent, name, (st.st_mode | S_IRWXU) & 07777, 0) == 0)
            fd = ::openat(parent, name, flags);
    }
    if (fd < 0) {
        removal.note(shown, errno);
        return false;
    }
    // Write permission is what removing the entries takes; a read-only
    // folder keeps them otherwise, whatever its parent allows.
    if ((st.st_mode & S_IRWXU) != S_IRWXU) (void)::fchmod(fd, (st.st_mode | S_IRWXU) & 07777);
    bool emptied = true;
    for (const std::string& child : names_in(fd))
        emptied = remove_at(fd, child.c_str(), shown / child, removal) && emptied;
    ::close(fd);
    if (!emptied) return false;
    if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    removal.note(shown, errno);
    return false;
}

// Spawn settings of the removal: nothing of ours but standard error, in a
// session of its own (a terminal's hangup or Ctrl-C is not for it), in "/"
// (it must not keep a folder of ours busy, a mount point among them).
class DetachedSpawn {
  public:
    DetachedSpawn() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // Standard output may be a pipe someone reads to its end: holding it
        // open for the whole removal would keep them waiting.
        posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
        posix_spawn_file_actions_addchdir_np(&actions_, "/");
        posix_spawnattr_init(&attr_);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &all);
        posix_spawnattr_setflags(
            &attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~DetachedSpawn() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    DetachedSpawn(const DetachedSpawn&) = delete;
    DetachedSpawn& operator=(const DetachedSpawn&) = delete;
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

}  // namespace

Expected<void, std::string> remove_tree(const fs::path& path) {
    Removal removal;
    remove_at(AT_FDCWD, path.c_str(), path, removal);
    if (removal.failures == 0) return {};
    std::string message = "could not remove " + path.string() + " (" + removal.first_failure;
    if (removal.failures > 1) message += ", and " + std::to_string(removal.failures - 1) + " more";
    return unexpected(message + ")");
}

Expected<void, std::string> remove_tree_detached(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);  // the job runs in "/"
    if (ec) return unexpected("could not remove " + path.string() + ": " + ec.message());
    // The job (in parentheses, sent to the background) is adopted by init or
    // a subreaper when this shell exits, right after starting it. find acts
    // on a folder before it reads it, so folders the owner may not read,
    // search or write open up on the way down (and only those are changed);
    // neither find nor rm follows the symbolic links inside.
    static const char script[] =
        "( find \"$1\" -type d ! -perm -u=rwx -exec chmod u+rwx {} \\; 2>/dev/null;"
        " rm -rf -- \"$1\" 2>/dev/null;"
        " if [ -e \"$1\" ] || [ -h \"$1\" ]; then"
        " printf 'could not remove %s\\n' \"$1\" >&2; fi ) &";
    std::string sh = "sh", dash_c = "-c", body = script, name = "sh", target = absolute.string();
    char* argv[] = {sh.data(), dash_c.data(), body.data(), name.data(), target.data(), nullptr};
    DetachedSpawn spawn;
    auto env = environment_for_children();
    pid_t pid = 0;
    if (int err = ::posix_spawn(&pid, "/bin/sh", spawn.actions(), spawn.attr(), argv, env.data()))
        return unexpected("could not start the removal of " + path.string() + ": " +
                          std::strerror(err));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return unexpected("could not start the removal of " + path.string() + ": " +
                              std::strerror(errno));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return unexpected("could not start the removal of " + path.string());
    return {};
}

Expected<void, std::string> remove_tree_aside(const fs::path& path) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = path.filename().string() + std::string(removing_infix);
        for (int i = 0; i < 6; ++i) name += kAlphabet[pick(device)];
        const fs::path aside = path.parent_path() / name;
        // Never over an existing name: one taken by chance draws again. A
        // file system without the flag gets a plain rename (the random name
        // makes a clash all but impossible).
        long moved = ::syscall(SYS_renameat2, AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(),
                               kRenameNoReplace);
        if (moved != 0 && errno == EINVAL) moved = ::rename(path.c_str(), aside.c_str());
        if (moved == 0) {
            if (remove_tree_detached(aside)) return {};
            return remove_tree(aside);
        }
        if (errno == ENOENT) return {};
        if (errno != EEXIST) break;
    }
    // Not movable (no such rename here, a read-only parent): as before.
    if (remove_tree_detached(path)) return {};
    return remove_tree(path);
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

FolderLock try_lock_folder(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return {};
    }
    return FolderLock(fd);
}

}  // namespace tovi::os
