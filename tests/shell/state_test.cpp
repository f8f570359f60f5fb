/*
 * Tests StateRegistry, which holds one value per type and keeps the first one registered, its
 * death message, type_name demangling, and Responder answering only once.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "shell/invoke.h"
#include "shell/state.h"
#include "shell/type_name.h"

namespace tovi::shell {
namespace {

// Counter and Named are separate types, so they get separate entries in the registry.
struct Counter {
    int value = 0;
};
struct Named {
    std::string text;
};
namespace inner {
// Never registered. The nested namespace makes the death message show a fully qualified name.
struct NeverManaged {};
}  // namespace inner

TEST(StateRegistry, KeepsOneValuePerTypeAndNeverReplacesIt) {
    StateRegistry registry;
    EXPECT_EQ(registry.try_state<Counter>(), nullptr);
    EXPECT_TRUE(registry.manage(Counter{1}));
    EXPECT_TRUE(registry.manage(Named{"a"}));
    Counter& first = registry.state<Counter>();
    // A second manage for the same type returns false and keeps the value 1.
    EXPECT_FALSE(registry.manage(Counter{2}));
    // The reference handed out earlier still names the registered value.
    EXPECT_EQ(&first, &registry.state<Counter>());
    EXPECT_EQ(registry.state<Counter>().value, 1);
    EXPECT_EQ(registry.state<Named>().text, "a");
    registry.state<Counter>().value = 5;
    EXPECT_EQ(registry.try_state<Counter>()->value, 5);
}

// Eight threads race to register. Exactly one manage succeeds, and every thread finds a value
// afterwards because some manage has already finished before its check.
TEST(StateRegistry, ManagesAndFetchesFromManyThreads) {
    StateRegistry registry;
    std::vector<std::thread> threads;
    std::atomic<int> registered{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            if (registry.manage(Counter{i})) ++registered;
            EXPECT_NE(registry.try_state<Counter>(), nullptr);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(registered.load(), 1);
}

TEST(StateRegistryDeathTest, MissingStateStopsWithTheReadableTypeName) {
    StateRegistry registry;
    registry.manage(Counter{});
    // state() for a missing type ends the process with code 101. The expected message is a regex,
    // so the parentheses are escaped.
    EXPECT_EXIT(registry.state<inner::NeverManaged>(), testing::ExitedWithCode(101),
                "state\\(\\) called before manage\\(\\) for "
                "tovi::shell::\\(anonymous namespace\\)::inner::NeverManaged");
}

TEST(TypeName, IsDemangled) {
    // The expected text is the libstdc++ spelling of std::string.
    EXPECT_EQ(type_name<std::string>(),
              "std::__cxx11::basic_string<char, std::char_traits<char>, "
              "std::allocator<char> >");
    EXPECT_EQ(type_name<int>(), "int");
}

// Copies share one answered state. The first resolve or reject is sent and any later call is
// dropped, whichever copy makes it.
TEST(Responder, AnswersOnceWhicheverCopyAnswers) {
    std::vector<std::pair<bool, std::string>> sent;
    Responder responder([&](bool ok, std::string json) { sent.emplace_back(ok, std::move(json)); });
    Responder copy = responder;
    copy.resolve("\"0.9.0\"");
    responder.reject("\"late\"");
    copy.resolve("null");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].first);
    EXPECT_EQ(sent[0].second, "\"0.9.0\"");
}

}  // namespace
}  // namespace tovi::shell
