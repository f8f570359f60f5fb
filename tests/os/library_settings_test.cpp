// The settings the shell makes for its libraries stay its own: a user's
// setting wins, and children get the environment the shell was given.

#include "os/library_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace tovi::os {
namespace {

std::vector<std::string> children_environment() {
    std::vector<std::string> entries;
    for (char* entry : environment_for_children())
        if (entry) entries.emplace_back(entry);
    return entries;
}

bool has(const std::vector<std::string>& env, const std::string& entry) {
    return std::ranges::find(env, entry) != env.end();
}

TEST(LibrarySettings, OursReachTheLibrariesButNotTheChildren) {
    ::unsetenv("TOVI_TEST_RENDERER");
    // A longer name that starts with ours is somebody else's.
    ::setenv("TOVI_TEST_RENDERER_MODE", "user", 1);
    ASSERT_TRUE(set_for_own_libraries("TOVI_TEST_RENDERER", "1"));
    ASSERT_NE(std::getenv("TOVI_TEST_RENDERER"), nullptr);
    EXPECT_STREQ(std::getenv("TOVI_TEST_RENDERER"), "1");

    const auto env = children_environment();
    EXPECT_FALSE(has(env, "TOVI_TEST_RENDERER=1"));
    EXPECT_TRUE(has(env, "TOVI_TEST_RENDERER_MODE=user"));
    EXPECT_EQ(environment_for_children().back(), nullptr);
}

TEST(LibrarySettings, TheUsersOwnSettingWinsAndIsPassedOn) {
    ::setenv("TOVI_TEST_GL", "on", 1);
    EXPECT_FALSE(set_for_own_libraries("TOVI_TEST_GL", "disable"));
    EXPECT_STREQ(std::getenv("TOVI_TEST_GL"), "on");
    EXPECT_TRUE(has(children_environment(), "TOVI_TEST_GL=on"));

    // Also when the user set it empty: set is set.
    ::setenv("TOVI_TEST_EMPTY", "", 1);
    EXPECT_FALSE(set_for_own_libraries("TOVI_TEST_EMPTY", "1"));
    EXPECT_TRUE(has(children_environment(), "TOVI_TEST_EMPTY="));
}

}  // namespace
}  // namespace tovi::os
