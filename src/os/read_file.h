#pragma once
// Reading a whole file that someone else may have put in our way. The
// files the app reads back (its window state, the update trial's record,
// the registration record, a bundle's manifest, the package the
// administrator's helper verifies) lie in folders other programs of the
// user can write. A FIFO there would block an ordinary open for good, a
// device would never end, a symbolic link would point the read anywhere
// (a matter of trust for the helper, which runs as root). So one reader
// for all of them: it never blocks on open, reads only a regular file,
// stops at a size cap, and says why it refused.

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/expected.h"

namespace tovi::os {

enum class ReadFileFailure {
    missing,      // no such file, or a folder on the way is missing
    not_regular,  // a folder, FIFO, device, socket, or a symbolic link where links are refused
    too_large,    // more than the caller's cap
    io_error,     // no permission, a read error, ...
};

struct ReadFileError {
    ReadFileFailure failure = ReadFileFailure::io_error;
    // What to show after the path: "does not exist", "is a FIFO", "is larger
    // than 65536 bytes", "cannot be read: Permission denied".
    std::string reason;
};

enum class FinalLink {
    refuse,  // a symbolic link as the last component is not a regular file
    follow,  // read what the link points at (still only a regular file)
};

// The whole of the regular file at `path`, at most `max_bytes` of it. The
// file is never opened unless it looked like a regular file, is opened
// with O_NONBLOCK (so a FIFO or device swapped in meanwhile cannot block),
// and is checked again on the open descriptor.
Expected<std::string, ReadFileError> read_regular_file(const std::filesystem::path& path,
                                                       std::size_t max_bytes,
                                                       FinalLink links = FinalLink::refuse);

}  // namespace tovi::os
