#pragma once
// Removing a folder with everything in it, as its owner: folders without
// read, write or search permission for the owner get it first (an unpacked
// bundle may hold read-only folders, which plain removal cannot empty).
// Symbolic links are removed, never followed.

#include <filesystem>
#include <string>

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

}  // namespace tovi::os
