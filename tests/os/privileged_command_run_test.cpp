// The macOS administrator command run by a real shell against real folders,
// with a stand-in for the interpreter that exchanges as renamex_np would.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "os/privileged_swap.h"
#include "os/process.h"

#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tovi::os;

using tovi::testing::read_file;
using tovi::testing::TempDir;
using tovi::testing::write_file;

namespace {

// A bundle folder holding one file that says which version it is.
void make_bundle(const fs::path& at, const std::string& version) {
    fs::create_directories(at);
    write_file(at / "version", version);
}

// osascript stand-in: records its arguments (NUL-separated) and answers as
// the file "answer" beside it says; "swapped" really exchanges the folders
// with our swapper, as renamex_np would.
fs::path make_fake_osascript(const fs::path& dir) {
    fs::path p = dir / "osascript";
    write_file(p,
               "#!/bin/sh\n"
               "here=$(dirname \"$0\")\n"
               "printf '%s\\0' \"$@\" > \"$here/args\"\n"
               "answer=$(cat \"$here/answer\")\n"
               "case \"$answer\" in\n"
               "  swapped) \"" EXCHANGE_TOOL
               "\" \"$5\" \"$6\" ;;\n"
               "  failed) echo failed ;;\n"
               "  *) echo 'execution error' >&2; exit 1 ;;\n"
               "esac\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

int run_shell(const std::string& command) {
    auto status = run_and_wait("/bin/sh", {"-c", command});
    EXPECT_TRUE(status);
    return status && status->exited ? status->code : -1;
}

}  // namespace

TEST(AdministratorCommandRun, SwapsMovesOrGivesUpAsTheSwapperAnswers) {
    TempDir tools;
    fs::path osascript = make_fake_osascript(tools.path());
    struct Case {
        std::string answer;
        int status;
        std::string bundle_version;  // what the bundle path holds afterwards
        bool unpacked_left;          // the unpack folder still exists
    } cases[] = {
        {"swapped", 0, "new", false},
        {"failed", 0, "new", false},
        {"nothing", 1, "old", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        TempDir root("tovi-priv-it's \"odd\" \\ $x ");
        fs::path apps = root.path() / "Apps 'n' \"stuff\"";
        SwapPaths paths{root.path() / "unpack dir", apps / "Tovi's \"X\" \\.app",
                        root.path() / "backup'dir" / "current_app"};
        make_bundle(paths.unpacked, "new");
        make_bundle(paths.bundle, "old");
        fs::create_directories(paths.backup.parent_path());
        write_file(tools.path() / "answer", c.answer);

        EXPECT_EQ(run_shell(osascript_swap_command(paths, osascript)), c.status);
        EXPECT_EQ(read_file(paths.bundle / "version"), c.bundle_version);
        EXPECT_EQ(fs::exists(paths.unpacked), c.unpacked_left);
        EXPECT_FALSE(fs::exists(paths.backup));
        // The interpreter got the script and the two paths intact.
        std::string expected_args = std::string("-l") + '\0' + "JavaScript" + '\0' + "-e" + '\0' +
                                    std::string(swap_jxa_script) + '\0' + paths.unpacked.string() +
                                    '\0' + paths.bundle.string() + '\0';
        EXPECT_EQ(read_file(tools.path() / "args"), expected_args);
    }
}

TEST(AdministratorCommandRun, FailedSwapAndFailedMoveRestoresTheBundle) {
    TempDir tools;
    fs::path osascript = make_fake_osascript(tools.path());
    write_file(tools.path() / "answer", "failed");
    TempDir root;
    // The unpack folder is missing, so the second move fails: the bundle
    // must come back from the backup and the command must fail.
    SwapPaths paths{root.path() / "gone", root.path() / "Tovi.app",
                    root.path() / "b" / "current_app"};
    make_bundle(paths.bundle, "old");
    fs::create_directories(paths.backup.parent_path());
    EXPECT_EQ(run_shell(osascript_swap_command(paths, osascript)), 1);
    EXPECT_EQ(read_file(paths.bundle / "version"), "old");
    EXPECT_FALSE(fs::exists(paths.backup));
}
