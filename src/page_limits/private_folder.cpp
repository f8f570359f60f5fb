#include "page_limits/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tovi::page_limits {
namespace {

constexpr mode_t others_bits = S_IRWXG | S_IRWXO;

std::string failure(const std::string& what, const std::filesystem::path& path, int err) {
    return what + " " + path.string() + ": " + std::strerror(err);
}

// Takes group and other permissions away from everything below `folder`.
// lstat and skipping links keep the walk inside the folder; an entry that
// vanishes meanwhile is no concern.
Expected<void, std::string> tighten_inside(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(
        folder, std::filesystem::directory_options::skip_permission_denied, ec);
    if (ec) return unexpected("cannot read " + folder.string() + ": " + ec.message());
    for (const auto end = std::filesystem::recursive_directory_iterator(); it != end;
         it.increment(ec)) {
        if (ec) return unexpected("cannot read " + folder.string() + ": " + ec.message());
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        if ((st.st_mode & others_bits) == 0) continue;
        if (::chmod(it->path().c_str(), st.st_mode & 07777 & ~others_bits) != 0 && errno != ENOENT)
            return unexpected(failure("cannot change the mode of", it->path(), errno));
    }
    return {};
}

}  // namespace

Expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
    // One level at a time from the top, each new folder made 0700 as it is
    // created: the mode never passes through anything wider.
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return unexpected(failure("cannot make", partial, errno));
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return unexpected(failure("cannot read", folder, errno));
    if (!S_ISDIR(st.st_mode)) return unexpected(folder.string() + " is not a folder");
    if ((st.st_mode & others_bits) == 0) return {};
    if (::chmod(folder.c_str(), 0700) != 0)
        return unexpected(failure("cannot change the mode of", folder, errno));
    return tighten_inside(folder);
}

Expected<void, std::string> make_private_file(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return {};
        return unexpected(failure("cannot create", file, errno));
    }
    ::close(fd);
    return {};
}

}  // namespace tovi::page_limits
