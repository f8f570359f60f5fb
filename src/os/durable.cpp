#include "os/durable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tovi::os {
namespace {

std::string failure(const std::filesystem::path& path, int err) {
    return path.string() + ": " + std::strerror(err);
}

// fsync, retried when a signal interrupts it.
int fsync_fd(int fd) {
    for (;;) {
        int r = ::fsync(fd);
        if (r == 0 || errno != EINTR) return r;
    }
}

Expected<void, std::string> sync_at(int parent, const char* name,
                                    const std::filesystem::path& shown) {
    int fd = ::openat(parent, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A symbolic link: its target is not ours to sync, and the link
        // itself lives in its folder, which is synced.
        if (errno == ELOOP) return {};
        return unexpected(failure(shown, errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return unexpected(failure(shown, err));
    }
    if (S_ISDIR(st.st_mode)) {
        // Children first; the folder's own fsync then records their names.
        int list_fd = ::dup(fd);
        DIR* dir = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
        if (!dir) {
            int err = errno;
            if (list_fd >= 0) ::close(list_fd);
            ::close(fd);
            return unexpected(failure(shown, err));
        }
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir)) {
            std::string n = entry->d_name;
            if (n != "." && n != "..") names.push_back(std::move(n));
        }
        ::closedir(dir);
        for (const std::string& n : names) {
            if (auto done = sync_at(fd, n.c_str(), shown / n); !done) {
                ::close(fd);
                return done;
            }
        }
    } else if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};  // devices, sockets, pipes: nothing of ours to write
    }
    int r = fsync_fd(fd);
    int err = errno;
    ::close(fd);
    if (r != 0) return unexpected(failure(shown, err));
    return {};
}

}  // namespace

Expected<void, std::string> sync_path(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return unexpected(failure(path, errno));
    int r = fsync_fd(fd);
    int err = errno;
    ::close(fd);
    if (r != 0) return unexpected(failure(path, err));
    return {};
}

Expected<void, std::string> sync_file_system(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return unexpected(failure(path, errno));
    int r = ::syncfs(fd);
    int err = errno;
    ::close(fd);
    if (r != 0) return unexpected(failure(path, err));
    return {};
}

Expected<void, std::string> sync_tree(const std::filesystem::path& root) {
    return sync_at(AT_FDCWD, root.c_str(), root);
}

Expected<void, std::string> replace_file_durably(const std::filesystem::path& path,
                                                 std::string_view content, unsigned mode) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    // A name of this call's own: two writers of one path (the watchdog and a
    // second start both recording a release as bad) must never write into,
    // or publish, each other's half-written file.
    static std::atomic<unsigned> calls{0};
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = path.string() + ".new-" + std::to_string(::getpid()) + "-" +
               std::to_string(calls.fetch_add(1));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return unexpected(failure(temp, errno));
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temp.c_str());
            return unexpected(failure(temp, err));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The content reaches the disk before the name points at it.
    if (fsync_fd(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return unexpected(failure(temp, err));
    }
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return unexpected(failure(path, err));
    }
    return sync_path(folder);
}

Expected<void, std::string> remove_file_durably(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return {};
        return unexpected(failure(path, errno));
    }
    std::filesystem::path folder = path.parent_path();
    return sync_path(folder.empty() ? "." : folder);
}

}  // namespace tovi::os
