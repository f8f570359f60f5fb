#include "os/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovi::os {
namespace {

Unexpected<ReadFileError> failed(ReadFileFailure failure, std::string reason) {
    return unexpected(ReadFileError{failure, std::move(reason)});
}

Unexpected<ReadFileError> failed_with(int err) {
    if (err == ENOENT) return failed(ReadFileFailure::missing, "does not exist");
    return failed(ReadFileFailure::io_error, std::string("cannot be read: ") + std::strerror(err));
}

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder";
    if (S_ISFIFO(mode)) return "is a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
    if (S_ISSOCK(mode)) return "is a socket";
    if (S_ISLNK(mode)) return "is a symbolic link";
    return "is not a regular file";
}

std::string larger_than(std::size_t max_bytes) {
    return "is larger than " + std::to_string(max_bytes) + " bytes";
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

Expected<std::string, ReadFileError> read_regular_file(const std::filesystem::path& path,
                                                       std::size_t max_bytes, FinalLink links) {
    // Look before opening: opening some devices does something (a tape
    // rewinds, a modem line rises), and a FIFO is not ours to open at all.
    struct stat before {};
    const int looked =
        links == FinalLink::refuse ? ::lstat(path.c_str(), &before) : ::stat(path.c_str(), &before);
    if (looked != 0) return failed_with(errno);
    if (!S_ISREG(before.st_mode))
        return failed(ReadFileFailure::not_regular, kind_of(before.st_mode));
    if (static_cast<std::uintmax_t>(before.st_size) > max_bytes)
        return failed(ReadFileFailure::too_large, larger_than(max_bytes));

    // The name may have been swapped since: O_NONBLOCK keeps a FIFO from
    // blocking the open, O_NOFOLLOW a new link from being followed, and the
    // descriptor is checked again below.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (links == FinalLink::refuse) flags |= O_NOFOLLOW;
    int opened;
    do opened = ::open(path.c_str(), flags);
    while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        if (errno == ELOOP && links == FinalLink::refuse)
            return failed(ReadFileFailure::not_regular, "is a symbolic link");
        return failed_with(errno);
    }
    const Descriptor fd(opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed_with(errno);
    if (!S_ISREG(st.st_mode)) return failed(ReadFileFailure::not_regular, kind_of(st.st_mode));
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes)
        return failed(ReadFileFailure::too_large, larger_than(max_bytes));

    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed_with(errno);
        if (n == 0) break;
        // The file may grow while it is read.
        if (static_cast<std::size_t>(n) > max_bytes - content.size())
            return failed(ReadFileFailure::too_large, larger_than(max_bytes));
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

}  // namespace tovi::os
