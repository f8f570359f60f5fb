#pragma once
// Unpacking an update package (gzip-compressed tar, held in memory) into a
// folder, refusing every entry that would land outside it.

#include <cstdint>
#include <filesystem>
#include <span>

#include "updates/update_error.h"

namespace tovi::updates {

// Entries are placed in archive order with their first path component
// dropped (the package's top-level folder becomes `destination`). Folders,
// regular files, symbolic links and hard links are unpacked; anything else,
// and any absolute path, ".." component or path through a symbolic link or a
// file, fails the whole unpack. Folders and files keep their permission bits
// less write access for the group and others and less setuid, setgid and
// sticky bits. `destination` must exist; its own mode is left alone.
UpdateResult<void> unpack_package(std::span<const std::uint8_t> bytes,
                                  const std::filesystem::path& destination);

}  // namespace tovi::updates
