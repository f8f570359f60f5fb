#pragma once
// Making written files and names survive a power cut. A file system may keep
// data in memory for half a minute while the names that point at it reach
// the disk within seconds: after a crash such files come back empty. A step
// that makes data visible under a name that matters (a rename into place)
// must therefore come after the data is on disk, and the step itself is only
// final once the folder holding the name is synced.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace tovi::os {

// fsync of the file or folder at `path` (not following a final symbolic
// link). For a folder this makes the names in it durable: the step that
// completes a rename.
Expected<void, std::string> sync_path(const std::filesystem::path& path);

// syncfs of the file system holding `path`: every file, folder and name on
// it reaches the disk, with one cache flush for all of them.
Expected<void, std::string> sync_file_system(const std::filesystem::path& path);

// fsync of `root` and of every file and folder below it, one by one
// (symbolic links are not followed: their target is not ours to sync).
Expected<void, std::string> sync_tree(const std::filesystem::path& root);

// Replaces the file at `path` with `content`: written to a new file beside
// it, synced, renamed over `path`, and the folder synced. Readers see the
// old or the new content whole, before and after a power cut alike.
// `mode` is the new file's (before the umask).
Expected<void, std::string> replace_file_durably(const std::filesystem::path& path,
                                                 std::string_view content, unsigned mode = 0644);

// Removes the file at `path` and syncs its folder; a missing file is
// success.
Expected<void, std::string> remove_file_durably(const std::filesystem::path& path);

}  // namespace tovi::os
