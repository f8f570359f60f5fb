// What a refusal echoes of a command name the page sent.

#include <gtest/gtest.h>

#include <string>

#include "shell/bridge.h"

namespace tovi::shell {
namespace {

using namespace std::string_literals;

TEST(ShownCommandName, IsAShortPrintablePrefix) {
    const std::string long_name(1000, 'a');
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {"pending_update", "pending_update"},
        {"", ""},
        {"with space", "with space"},
        // A NUL is part of the name and shows as such.
        {"pending_update\0x"s, "pending_update\\x00x"},
        {"line\nbreak\ttab", "line\\x0abreak\\x09tab"},
        // A backslash is escaped too, so "\x00" above cannot be forged.
        {"back\\slash", "back\\x5cslash"},
        {"\x7f", "\\x7f"},
        // Non-ASCII bytes (here "é" and a right-to-left override) are
        // escaped byte by byte: the text stays ASCII.
        {"caf\xc3\xa9", "caf\\xc3\\xa9"},
        {"\xe2\x80\xae"
         "evil",
         "\\xe2\\x80\\xaeevil"},
        // Cut after 48 bytes.
        {long_name, std::string(48, 'a') + "..."},
        {std::string(48, 'b'), std::string(48, 'b')},
        {std::string(49, 'b'), std::string(48, 'b') + "..."},
        {std::string(1000, '\x01'),
         [] {
             std::string s;
             for (int i = 0; i < 48; ++i) s += "\\x01";
             return s + "...";
         }()},
    };
    for (const auto& c : cases) EXPECT_EQ(shown_command_name(c.name), c.shown) << c.shown;
}

TEST(ShownCommandName, RefusalsUseIt) {
    EXPECT_EQ(not_allowed_message("pending_update\0x"s),
              "Command pending_update\\x00x not allowed by ACL");
    EXPECT_EQ(not_found_message(std::string(100000, 'z')),
              "Command " + std::string(48, 'z') + "... not found");
}

}  // namespace
}  // namespace tovi::shell
