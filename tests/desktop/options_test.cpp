// Which options end the program before a window, and which arguments are
// left to it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/options.h"

namespace tovi::desktop {
namespace {

TEST(Options, ReadsTheActionsAndLeavesEverythingElseToTheWindow) {
    struct Case {
        std::vector<std::string> args;
        Action action;
        bool system;
        bool replace_edited = false;
    } cases[] = {
        {{"tovi"}, Action::run, false},
        {{"tovi", "--dev", "tovi:/account", "https://x.example/"}, Action::run, false},
        {{"tovi", "--help"}, Action::help, false},
        {{"tovi", "-h"}, Action::help, false},
        {{"tovi", "--dev", "--version"}, Action::version, false},
        {{"tovi", "--version", "--help"}, Action::help, false},
        {{"tovi", "--update-status"}, Action::update_status, false},
        {{"tovi", "--dev", "--update-status"}, Action::update_status, false},
        {{"tovi", "--update-status", "--version"}, Action::version, false},
        // Reading the status never registers anything.
        {{"tovi", "--update-status", "--register"}, Action::update_status, false},
        {{"tovi", "--register"}, Action::register_desktop, false},
        {{"tovi", "--system", "--register"}, Action::register_desktop, true},
        {{"tovi", "--unregister", "--system"}, Action::unregister_desktop, true},
        {{"tovi", "--register", "--unregister"}, Action::usage_error, false},
        {{"tovi", "--system"}, Action::usage_error, false},
        {{"tovi", "--register", "--replace-edited"}, Action::register_desktop, false, true},
        {{"tovi", "--replace-edited", "--system", "--register"},
         Action::register_desktop,
         true,
         true},
        {{"tovi", "--unregister", "--replace-edited"}, Action::usage_error, false},
        {{"tovi", "--replace-edited"}, Action::usage_error, false},
        // Only whole arguments count: a link is never an option.
        {{"tovi", "tovi:--register"}, Action::run, false},
        {{"tovi", "--registered"}, Action::run, false},
        // The program path is not an argument.
        {{"--help"}, Action::run, false},
    };
    for (const auto& c : cases) {
        Options options = read_options(c.args);
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(options.action, c.action) << shown;
        if (c.action != Action::usage_error) {
            EXPECT_EQ(options.system, c.system) << shown;
            EXPECT_EQ(options.replace_edited, c.replace_edited) << shown;
        }
        EXPECT_EQ(options.error.empty(), c.action != Action::usage_error) << shown;
    }
}

}  // namespace
}  // namespace tovi::desktop
