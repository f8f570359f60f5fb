// The compiled-in policy compares command names whole, bytes and all: a
// name that only starts like a granted one, or differs from it after a
// NUL, is another command and refused, and the refusal echoes only a short
// escaped prefix of what the page sent.

#include <gtest/gtest.h>

#include <string>

#include "bridge/access_policy.h"

namespace tovi::bridge {
namespace {

using namespace std::string_literals;

TEST(CommandNames, OnlyTheWholeNameIsGranted) {
    const AccessPolicy policy =
        compiled_access_policy(url::parse("https://cloud.tovi.ai/").value());
    const std::string cloud = "https://cloud.tovi.ai/";
    struct Case {
        std::string command;
        std::string refusal;  // empty: permitted
    } cases[] = {
        {"pending_update", ""},
        {"pending_update\0x"s, "Command pending_update\\x00x not allowed by ACL"},
        {"pending_update\0"s, "Command pending_update\\x00 not allowed by ACL"},
        {"\0pending_update"s, "Command \\x00pending_update not allowed by ACL"},
        {"pending_updat", "Command pending_updat not allowed by ACL"},
        {"pending_update ", "Command pending_update  not allowed by ACL"},
        {"PENDING_UPDATE", "Command PENDING_UPDATE not allowed by ACL"},
        {"install_update\n", "Command install_update\\x0a not allowed by ACL"},
        {"event_listen\xc2\xa0", "Command event_listen\\xc2\\xa0 not allowed by ACL"},
        {std::string(1 << 20, 'p'), "Command " + std::string(48, 'p') + "... not allowed by ACL"},
    };
    for (const auto& c : cases) {
        const Decision d = decide(policy, Call{c.command, "main", "main", cloud});
        if (c.refusal.empty()) {
            EXPECT_TRUE(d) << c.command;
        } else {
            ASSERT_FALSE(d) << c.refusal;
            EXPECT_EQ(d.error().message, c.refusal);
        }
    }
}

}  // namespace
}  // namespace tovi::bridge
