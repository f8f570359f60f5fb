#pragma once
// Atomic exchange of two paths on one file system: after it, each name holds
// what the other held, and no moment exists where either name is missing.

#include <filesystem>
#include <system_error>

#include "base/expected.h"

namespace tovi::os {

// renameat2(RENAME_EXCHANGE) here; renamex_np(RENAME_SWAP) on macOS. Neither
// path's final symbolic link is followed. The error keeps the system's errno
// so callers can tell a refused permission from an unsupported file system.
Expected<void, std::error_code> rename_exchange(const std::filesystem::path& a,
                                                const std::filesystem::path& b);

// Plain rename(2) with the errno kept, for the same reason.
Expected<void, std::error_code> rename_path(const std::filesystem::path& from,
                                            const std::filesystem::path& to);

}  // namespace tovi::os
