// Which options end the program before a window, and which arguments are
// left to it.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "desktop/options.h"

namespace tovi::desktop {
namespace {

constexpr std::string_view window_switches[] = {"--dev", "--replace-instance"};

TEST(Options, ReadsTheActionsAndLeavesTheWindowItsSwitchesAndLinks) {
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
        {{"tovi", "--replace-instance", "--dev"}, Action::run, false},
        {{"tovi", "-", "file name.txt", "tovi:/x?y=--help"}, Action::run, false},
        // Any other option is refused, never taken for a start: GLib's own
        // (a second start would otherwise wait as a service), near misses,
        // single dashes, and the end-of-options marker the window has no use for.
        {{"tovi", "--no-such-option"}, Action::usage_error, false},
        {{"tovi", "--gapplication-service"}, Action::usage_error, false},
        {{"tovi", "--gapplication-replace"}, Action::usage_error, false},
        {{"tovi", "--gapplication-app-id=x.y"}, Action::usage_error, false},
        {{"tovi", "--help-all"}, Action::usage_error, false},
        {{"tovi", "--registered"}, Action::usage_error, false},
        {{"tovi", "--dev=1"}, Action::usage_error, false},
        {{"tovi", "-v"}, Action::usage_error, false},
        {{"tovi", "--"}, Action::usage_error, false},
        {{"tovi", "tovi:/account", "--bogus"}, Action::usage_error, false},
        // An unknown option wins over every action: a script's typo is an error.
        {{"tovi", "--help", "--bogus"}, Action::usage_error, false},
        {{"tovi", "--register", "--bogus"}, Action::usage_error, false},
        // The program path is not an argument.
        {{"--help"}, Action::run, false},
        {{"--bogus"}, Action::run, false},
    };
    for (const auto& c : cases) {
        Options options = read_options(c.args, window_switches);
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

namespace tovi::desktop {
namespace {

TEST(Options, NamesTheUnknownOptionWithoutItsControlCharacters) {
    struct Case {
        std::string arg, error;
    } cases[] = {
        {"--no-such-option", "unknown option --no-such-option"},
        {"--\x1b]0;owned\x07", "unknown option --?]0;owned?"},
        {"-\xc2\x9b"
         "2J",
         "unknown option -??2J"},
        {"--" + std::string(300, 'x'), "unknown option --" + std::string(98, 'x')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_options({"tovi", c.arg}, window_switches).error, c.error);
}

}  // namespace
}  // namespace tovi::desktop
