// Reading a file back that another program may have replaced: whatever
// stands at the path, the read ends at once with the file's bytes or the
// reason it was refused. A FIFO here used to block the caller for good.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "os/read_file.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tovi::os {
namespace {

namespace fs = std::filesystem;

// One row per situation: what to plant at the path, whether a final symbolic link is refused or
// followed, the byte cap, and either the exact content expected or the failure kind with its
// reason text.
struct Case {
    const char* name;
    // Puts what the case is about at `path` inside `folder`.
    void (*plant)(const fs::path& folder, const fs::path& path);
    FinalLink links;
    std::size_t max_bytes;
    // Either the content read, or the failure.
    std::optional<std::string> content;
    ReadFileFailure failure;
    const char* reason;
};

void regular(const fs::path&, const fs::path& path) {
    testing::write_file(path, "{\"width\":1}");
}
void empty(const fs::path&, const fs::path& path) {
    testing::write_file(path, "");
}
void fifo(const fs::path&, const fs::path& path) {
    // A fatal assertion in a void helper returns only from the helper; the loop still reads the
    // path, and its own expectations fail.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}
void folder(const fs::path&, const fs::path& path) {
    fs::create_directory(path);
}
void link_to_regular(const fs::path& dir, const fs::path& path) {
    testing::write_file(dir / "elsewhere", "{\"width\":1}");
    fs::create_symlink(dir / "elsewhere", path);
}
void link_to_fifo(const fs::path& dir, const fs::path& path) {
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "pipe", path);
}
void link_to_zero(const fs::path&, const fs::path& path) {
    fs::create_symlink("/dev/zero", path);
}
void dangling_link(const fs::path& dir, const fs::path& path) {
    fs::create_symlink(dir / "gone", path);
}
void oversize(const fs::path&, const fs::path& path) {
    testing::write_file(path, std::string(101, 'x'));
}
void at_cap(const fs::path&, const fs::path& path) {
    testing::write_file(path, std::string(100, 'x'));
}
void socket_file(const fs::path&, const fs::path& path) {
    // bind leaves a socket node at the path, and the node stays after the descriptor is closed,
    // which is all the row needs.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating NUL that the zeroed address already holds,
    // since copy writes no terminator.
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}
void nothing(const fs::path&, const fs::path&) {}

TEST(ReadRegularFile, ReadsOnlyARegularFileAndNeverBlocks) {
    constexpr auto refuse = FinalLink::refuse;
    constexpr auto follow = FinalLink::follow;
    // Any value would do, because rows that carry content never compare the failure.
    constexpr auto ok = ReadFileFailure::io_error;  // unused when content is set
    // With refuse, every final link fails as "is a symbolic link", whatever it points at. With
    // follow, the target is judged, so a dangling link reads as missing and /dev/zero as a device.
    // The cap is inclusive: 100 bytes pass and 101 fail.
    const Case cases[] = {
        {"regular file", regular, refuse, 100, "{\"width\":1}", ok, ""},
        {"empty file", empty, refuse, 100, "", ok, ""},
        {"exactly the cap", at_cap, refuse, 100, std::string(100, 'x'), ok, ""},
        {"missing", nothing, refuse, 100, std::nullopt, ReadFileFailure::missing, "does not exist"},
        {"FIFO", fifo, refuse, 100, std::nullopt, ReadFileFailure::not_regular, "is a FIFO"},
        {"folder", folder, refuse, 100, std::nullopt, ReadFileFailure::not_regular, "is a folder"},
        {"socket", socket_file, refuse, 100, std::nullopt, ReadFileFailure::not_regular,
         "is a socket"},
        {"one byte over the cap", oversize, refuse, 100, std::nullopt, ReadFileFailure::too_large,
         "is larger than 100 bytes"},
        {"link to a regular file", link_to_regular, refuse, 100, std::nullopt,
         ReadFileFailure::not_regular, "is a symbolic link"},
        {"link to a FIFO", link_to_fifo, refuse, 100, std::nullopt, ReadFileFailure::not_regular,
         "is a symbolic link"},
        {"link to /dev/zero", link_to_zero, refuse, 100, std::nullopt, ReadFileFailure::not_regular,
         "is a symbolic link"},
        {"followed link to a regular file", link_to_regular, follow, 100, "{\"width\":1}", ok, ""},
        {"followed link to a FIFO", link_to_fifo, follow, 100, std::nullopt,
         ReadFileFailure::not_regular, "is a FIFO"},
        {"followed link to /dev/zero", link_to_zero, follow, 100, std::nullopt,
         ReadFileFailure::not_regular, "is a device"},
        {"followed dangling link", dangling_link, follow, 100, std::nullopt,
         ReadFileFailure::missing, "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh folder, so nothing one row plants is seen by the next.
        testing::TempDir tmp;
        const fs::path path = tmp.path() / "state.json";
        c.plant(tmp.path(), path);
        auto read = read_regular_file(path, c.max_bytes, c.links);
        if (c.content) {
            // The reason is streamed only when this assertion fails, which is exactly when the
            // result holds an error.
            ASSERT_TRUE(read) << read.error().reason;
            EXPECT_EQ(*read, c.content);
        } else {
            // Likewise, the size is read only on failure, when the result holds content, so the
            // dereference is valid there.
            ASSERT_FALSE(read) << "read " << read->size() << " bytes";
            EXPECT_EQ(read.error().failure, c.failure);
            EXPECT_EQ(read.error().reason, c.reason);
        }
    }
}

TEST(ReadRegularFile, DevicesAndFoldersOnTheirOwnPaths) {
    for (const char* path : {"/dev/zero", "/dev/null", "/"}) {
        // Called without the link argument, so the declared default applies. Two character devices
        // and the root folder are each refused as not regular.
        auto read = read_regular_file(path, 100);
        ASSERT_FALSE(read) << path;
        EXPECT_EQ(read.error().failure, ReadFileFailure::not_regular) << path;
    }
    // A folder on the way that is a file: not "missing", nothing to create.
    testing::TempDir tmp;
    testing::write_file(tmp.path() / "file", "x");
    auto read = read_regular_file(tmp.path() / "file" / "state.json", 100);
    ASSERT_FALSE(read);
    // A lookup that passes through a file is neither missing nor not regular, so it falls under
    // io_error.
    EXPECT_EQ(read.error().failure, ReadFileFailure::io_error);
}

}  // namespace
}  // namespace tovi::os
