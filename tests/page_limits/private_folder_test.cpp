// The website-data folders: private when made, tightened when found open.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "page_limits/private_folder.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tovi::page_limits {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(PrivateFolder, MadeWithTheFoldersAboveIt) {
    testing::TempDir tmp;
    const fs::path folder = tmp.path() / "share" / "ai.tovi.desktop";
    ASSERT_TRUE(make_private_folder(folder));
    EXPECT_EQ(mode_of(tmp.path() / "share"), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    // Again: nothing to do.
    ASSERT_TRUE(make_private_folder(folder));
    EXPECT_EQ(mode_of(folder), 0700u);
}

TEST(PrivateFolder, AnOpenFolderIsTightenedWithEverythingInside) {
    testing::TempDir tmp;
    const fs::path folder = tmp.path() / "data";
    // What an older version left: world-readable folders and files, a
    // file that is only executable by others, and a link pointing out.
    testing::write_file(folder / "cookies.sqlite", "x");
    testing::write_file(folder / "localstorage" / "http_x.localstorage", "x");
    testing::write_file(tmp.path() / "outside", "x");
    ::chmod(folder.c_str(), 0755);
    ::chmod((folder / "cookies.sqlite").c_str(), 0644);
    ::chmod((folder / "localstorage").c_str(), 0775);
    ::chmod((folder / "localstorage" / "http_x.localstorage").c_str(), 0601);
    ::chmod((tmp.path() / "outside").c_str(), 0644);
    fs::create_symlink(tmp.path() / "outside", folder / "link");

    ASSERT_TRUE(make_private_folder(folder));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "cookies.sqlite"), 0600u);
    EXPECT_EQ(mode_of(folder / "localstorage"), 0700u);
    EXPECT_EQ(mode_of(folder / "localstorage" / "http_x.localstorage"), 0600u);
    EXPECT_EQ(mode_of(tmp.path() / "outside"), 0644u) << "the walk followed a link";
}

TEST(PrivateFolder, APrivateFolderIsNotWalked) {
    // Files inside a 0700 folder are out of others' reach whatever their
    // mode; a start does not walk a large cache every time.
    testing::TempDir tmp;
    const fs::path folder = tmp.path() / "cache";
    testing::write_file(folder / "entry", "x");
    ::chmod(folder.c_str(), 0700);
    ::chmod((folder / "entry").c_str(), 0644);
    ASSERT_TRUE(make_private_folder(folder));
    EXPECT_EQ(mode_of(folder / "entry"), 0644u);
}

TEST(PrivateFolder, AFileInThePathIsAnError) {
    testing::TempDir tmp;
    testing::write_file(tmp.path() / "file", "x");
    auto made = make_private_folder(tmp.path() / "file");
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().find("is not a folder"), std::string::npos);
    EXPECT_FALSE(make_private_folder(tmp.path() / "file" / "below"));
}

TEST(PrivateFile, CreatedEmptyAndPrivateExistingLeftAlone) {
    testing::TempDir tmp;
    const fs::path file = tmp.path() / "cookies.sqlite";
    ASSERT_TRUE(make_private_file(file));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(fs::file_size(file), 0u);

    testing::write_file(file, "data");
    ASSERT_TRUE(make_private_file(file));
    EXPECT_EQ(testing::read_file(file), "data");

    // A link in its place counts as existing: it is not followed to make
    // a file elsewhere.
    const fs::path link = tmp.path() / "link.sqlite";
    fs::create_symlink(tmp.path() / "elsewhere", link);
    EXPECT_TRUE(make_private_file(link));
    EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere"));
}

}  // namespace
}  // namespace tovi::page_limits
