/*
 * Wraps two renames so that each returns the system's errno as a std::error_code: an atomic
 * exchange through the raw renameat2 system call, and a plain rename.
 */
#include "os/rename_exchange.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#ifndef RENAME_EXCHANGE
// This is the kernel's flag value, for headers that do not define it.
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace tovi::os {

Expected<void, std::error_code> rename_exchange(const std::filesystem::path& a,
                                                const std::filesystem::path& b) {
    // Through syscall(): older C libraries have no renameat2 wrapper.
    if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return {};
    // errno is read straight after the failed call, before anything else can overwrite it.
    return unexpected(std::error_code(errno, std::system_category()));
}

Expected<void, std::error_code> rename_path(const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    return unexpected(std::error_code(errno, std::system_category()));
}

}  // namespace tovi::os
