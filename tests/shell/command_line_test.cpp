/*
 * Checks that command_line() returns exactly the arguments listed in /proc/self/cmdline.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/command_line.h"

namespace tovi::shell {
namespace {

// The captured arguments are the kernel's, byte for byte.
TEST(CommandLine, MatchesWhatTheKernelPassed) {
    // The file ends each argument with a NUL. Splitting at every NUL therefore yields each
    // argument and adds nothing after the last one.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> expected;
    std::size_t start = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\0') {
            expected.push_back(raw.substr(start, i - start));
            start = i + 1;
        }
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(command_line(), expected);
}

}  // namespace
}  // namespace tovi::shell
