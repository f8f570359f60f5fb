#pragma once
// Removing a folder with everything in it, as its owner: folders without
// read, write or search permission for the owner get it first (an unpacked
// bundle may hold read-only folders, which plain removal cannot empty).
// Symbolic links are removed, never followed.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace tovi::os {

// Removes `path` in this process. A missing path is success. Every entry
// that can go goes; the error names what remained and why.
Expected<void, std::string> remove_tree(const std::filesystem::path& path);

// Removes `path` in a process of its own that outlives this one (a shell
// job reparented away from us; we wait only for the shell that starts it),
// so that a large tree costs the caller nothing. When the removal fails,
// that process writes one line naming the path to our standard error. Fails
// only when the process cannot be started.
Expected<void, std::string> remove_tree_detached(const std::filesystem::path& path);

// What a folder moved aside for removal is called after: its name, this,
// and six random letters and digits.
inline constexpr std::string_view removing_infix = ".removing-";

// Frees `path` at once and removes what it held off the caller's time: one
// rename to a new name in the same folder (atomic, so nothing half-removed
// is ever seen under `path`), then remove_tree_detached of that. Where the
// rename or the process fails, removes in this process. A missing path is
// success. What a power cut leaves under the new name is the caller's to
// sweep at its next start (its name begins with path's name and
// removing_infix).
Expected<void, std::string> remove_tree_aside(const std::filesystem::path& path);

// Holds an exclusive lock on a folder for as long as it lives, so that a
// sweep of leftovers (try_lock_folder) leaves the folder of a running
// install alone. An empty FolderLock holds nothing.
class FolderLock {
  public:
    FolderLock() = default;
    explicit FolderLock(int fd) : fd_(fd) {}
    FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// The lock of the folder `path` (never followed if a symbolic link), taken
// without waiting: empty when another process holds it or the folder
// cannot be opened.
FolderLock try_lock_folder(const std::filesystem::path& path);

}  // namespace tovi::os
