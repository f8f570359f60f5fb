#include "updates/install/install_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovi::updates {
namespace {

std::string os_error(int err) {
    return std::strerror(err);
}

// The permission bits an entry keeps. Write access for the group and others
// would let other users change the program the user runs, and setuid,
// setgid or sticky bits are nothing an app bundle needs: they go whatever
// the package says.
mode_t kept_mode(mode_t archived) {
    return archived & 0755;
}

// An owned file descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

using Components = std::vector<std::string>;

// The entry's path inside the bundle: components after the first, or an
// error for paths that could leave the destination. A leading "." counts as
// the first component ("./tovi" is how `tar -C bundle .` writes entries);
// "." components after it say nothing and are dropped.
UpdateResult<Components> bundle_components(std::string_view path) {
    if (path.empty()) return update_error("archive entry with an empty path");
    if (path.front() == '/')
        return update_error("archive entry with an absolute path refused: " + std::string(path));
    Components parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part == "..")
            return update_error("archive entry leading out of the bundle refused: " +
                                std::string(path));
        if (!part.empty() && (part != "." || parts.empty())) parts.emplace_back(part);
        start = end + 1;
    }
    if (!parts.empty()) parts.erase(parts.begin());
    return parts;
}

std::string joined(const Components& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

// Creates entries strictly below the destination. Every folder on the way
// is opened with O_NOFOLLOW, so a symbolic link that an earlier entry made
// (or anything else that is not a real folder) can never be written through.
class Unpacker {
  public:
    explicit Unpacker(Fd root) : root_(std::move(root)) {}

    // A descriptor of the folder holding parts[0..n-1], creating what is
    // missing. Consecutive entries usually share their folder, so the last
    // one is kept; it stays valid because folders are never removed here.
    UpdateResult<int> parent_of(const Components& parts, const std::string& entry_path) {
        std::size_t depth = parts.size() - 1;
        std::string key = joined(parts, depth);
        if (cached_ && key == cached_key_) return cached_.get();
        Fd current;
        int at = root_.get();
        for (std::size_t i = 0; i < depth; ++i) {
            const char* name = parts[i].c_str();
            int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) {
                if (::mkdirat(at, name, 0755) != 0 && errno != EEXIST)
                    return update_error("cannot create folder for " + entry_path + ": " +
                                        os_error(errno));
                fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (fd < 0) {
                if (errno == ELOOP || errno == ENOTDIR)
                    return update_error(
                        "archive entry written through a symbolic link or a file "
                        "refused: " +
                        entry_path);
                return update_error("cannot open folder for " + entry_path + ": " +
                                    os_error(errno));
            }
            current = Fd(fd);
            at = fd;
        }
        if (!current) return root_.get();  // directly in the destination
        cached_ = std::move(current);
        cached_key_ = std::move(key);
        return cached_.get();
    }

    UpdateResult<void> folder(const Components& parts, const std::string& entry_path, mode_t mode) {
        auto parent = parent_of(parts, entry_path);
        if (!parent) return unexpected(parent.error());
        const char* name = parts.back().c_str();
        if (::mkdirat(*parent, name, 0755) != 0) {
            int err = errno;
            struct stat st {};
            if (err != EEXIST || ::fstatat(*parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(st.st_mode))
                return update_error("cannot create folder " + entry_path + ": " + os_error(err));
        }
        // Applied at the end, so a read-only folder still receives its files.
        folder_modes_.push_back({parts, kept_mode(mode)});
        return {};
    }

    UpdateResult<void> regular_file(const Components& parts, const std::string& entry_path,
                                    mode_t mode, la_int64_t size_in_archive, archive* reader) {
        auto parent = parent_of(parts, entry_path);
        if (!parent) return unexpected(parent.error());
        const char* name = parts.back().c_str();
        auto create = [&] {
            return ::openat(*parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
        };
        int raw = create();
        if (raw < 0 && errno == EEXIST) {
            // Overwrite what an earlier entry made (never a folder), by
            // replacing it rather than writing through it.
            if (::unlinkat(*parent, name, 0) != 0)
                return update_error("cannot replace " + entry_path + ": " + os_error(errno));
            raw = create();
        }
        if (raw < 0) return update_error("cannot create " + entry_path + ": " + os_error(errno));
        Fd fd(raw);
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        la_int64_t end = 0;
        for (;;) {
            int r = archive_read_data_block(reader, &block, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK)
                return update_error("cannot read " + entry_path +
                                    " from the package: " + archive_error_string(reader));
            const char* p = static_cast<const char*>(block);
            while (size > 0) {
                ssize_t n = ::pwrite(fd.get(), p, size, offset);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return update_error("cannot write " + entry_path + ": " + os_error(errno));
                }
                p += n;
                size -= static_cast<std::size_t>(n);
                offset += n;
            }
            end = offset;
        }
        // A sparse tail has no data block; the file still has its full size.
        if (end < size_in_archive && ::ftruncate(fd.get(), size_in_archive) != 0)
            return update_error("cannot write " + entry_path + ": " + os_error(errno));
        if (::fchmod(fd.get(), kept_mode(mode)) != 0)
            return update_error("cannot set permissions of " + entry_path + ": " + os_error(errno));
        return {};
    }

    UpdateResult<void> symlink(const Components& parts, const std::string& entry_path,
                               const char* target) {
        auto parent = parent_of(parts, entry_path);
        if (!parent) return unexpected(parent.error());
        const char* name = parts.back().c_str();
        if (::symlinkat(target, *parent, name) != 0) {
            if (errno != EEXIST || ::unlinkat(*parent, name, 0) != 0 ||
                ::symlinkat(target, *parent, name) != 0)
                return update_error("cannot create symbolic link " + entry_path + ": " +
                                    os_error(errno));
        }
        return {};
    }

    UpdateResult<void> hard_link(const Components& parts, const std::string& entry_path,
                                 const Components& target_parts, const std::string& target_path) {
        if (target_parts.empty())
            return update_error("hard link to the bundle folder refused: " + entry_path);
        // Resolve the target's folder first: the cache holds one folder.
        auto target_parent = parent_of(target_parts, target_path);
        if (!target_parent) return unexpected(target_parent.error());
        Fd target_dir(::fcntl(*target_parent, F_DUPFD_CLOEXEC, 0));
        if (!target_dir) return update_error("cannot link " + entry_path + ": " + os_error(errno));
        auto parent = parent_of(parts, entry_path);
        if (!parent) return unexpected(parent.error());
        const char* name = parts.back().c_str();
        const char* target_name = target_parts.back().c_str();
        // linkat without AT_SYMLINK_FOLLOW links a symbolic link itself.
        if (::linkat(target_dir.get(), target_name, *parent, name, 0) != 0) {
            if (errno != EEXIST || ::unlinkat(*parent, name, 0) != 0 ||
                ::linkat(target_dir.get(), target_name, *parent, name, 0) != 0)
                return update_error("cannot link " + entry_path + ": " + os_error(errno));
        }
        return {};
    }

    UpdateResult<void> apply_folder_modes() {
        // Deepest first, so taking write permission off a folder never stops
        // the change of one inside it.
        for (auto it = folder_modes_.rbegin(); it != folder_modes_.rend(); ++it) {
            Components parts = it->parts;
            parts.push_back(".");  // parent_of walks every component of the folder
            std::string path = joined(it->parts, it->parts.size());
            cached_.reset();
            auto fd = parent_of(parts, path);
            if (!fd) return unexpected(fd.error());
            if (::fchmod(*fd, it->mode) != 0)
                return update_error("cannot set permissions of " + path + ": " + os_error(errno));
        }
        cached_.reset();
        return {};
    }

  private:
    struct FolderMode {
        Components parts;
        mode_t mode;
    };
    Fd root_;
    Fd cached_;
    std::string cached_key_;
    std::vector<FolderMode> folder_modes_;
};

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

UpdateResult<void> unpack_package(std::span<const std::uint8_t> bytes,
                                  const std::filesystem::path& destination) {
    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    if (!reader) return update_error("cannot create the archive reader");
    archive* a = reader.get();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK)
        return update_error(std::string("cannot read the package: ") + archive_error_string(a));
    // libarchive passes data that is not compressed at all straight through;
    // a package is always gzip.
    if (archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP)
        return update_error("cannot read the package: it is not gzip-compressed");

    int root = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return update_error(destination.string() + ": " + os_error(errno));
    Unpacker unpacker{Fd(root)};

    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF) break;
        // A warning (a truncated stream among them) means the bundle would
        // not be what was packed: refuse it like an error.
        if (r != ARCHIVE_OK)
            return update_error(std::string("cannot read the package: ") + archive_error_string(a));
        const char* raw_path = archive_entry_pathname(entry);
        if (!raw_path) return update_error("archive entry whose path cannot be read");
        std::string path = raw_path;
        auto parts = bundle_components(path);
        if (!parts) return unexpected(parts.error());

        mode_t type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        if (parts->empty()) {
            // The top-level folder is the destination itself.
            if (type == AE_IFDIR && !hardlink) continue;
            return update_error("archive entry outside the top-level folder: " + path);
        }
        mode_t mode = archive_entry_perm(entry);
        UpdateResult<void> done;
        if (hardlink) {
            auto target = bundle_components(hardlink);
            if (!target) return unexpected(target.error());
            done = unpacker.hard_link(*parts, path, *target, hardlink);
        } else if (type == AE_IFDIR) {
            done = unpacker.folder(*parts, path, mode);
        } else if (type == AE_IFREG) {
            done = unpacker.regular_file(*parts, path, mode, archive_entry_size(entry), a);
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target) return update_error("symbolic link without a target: " + path);
            done = unpacker.symlink(*parts, path, target);
        } else {
            return update_error("archive entry of an unsupported type: " + path);
        }
        if (!done) return done;
    }
    return unpacker.apply_folder_modes();
}

}  // namespace tovi::updates
