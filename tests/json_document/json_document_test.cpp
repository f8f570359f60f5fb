// Duplicate keys are found wherever they are, with their JSON pointers.

#include <gtest/gtest.h>

#include "config/json_document.h"

namespace {

using tovi::config::parse_json_document;

TEST(JsonDocument, ReportsEveryDuplicateKeyByPointer) {
    struct Case {
        const char* text;
        std::vector<std::string> duplicates;
    };
    const Case cases[] = {
        {R"({"a":1,"b":2})", {}},
        {R"({"a":1,"a":2})", {"/a"}},
        {R"({"a":1,"a":2,"a":3})", {"/a"}},
        {R"({"plugins":{"updater":{"pubkey":"K","pubkey":"L"}}})", {"/plugins/updater/pubkey"}},
        // Same key in different objects is no duplicate.
        {R"({"x":{"k":1},"y":{"k":1},"z":[{"k":1},{"k":2}]})", {}},
        // Array indices count every kind of element.
        {R"({"list":[1,"s",[0],{"k":0},null,{"k":1,"k":2}]})", {"/list/5/k"}},
        {R"([[{"a":0,"a":1}]])", {"/0/0/a"}},
        // Pointer escaping of '~' and '/'.
        {R"({"a/b":{"~c":1,"~c":2}})", {"/a~1b/~0c"}},
        {R"({"o":{"k":{},"k":[]},"o":1})", {"/o/k", "/o"}},
        {R"({"":1,"":2})", {"/"}},
    };
    for (const auto& c : cases) {
        auto doc = parse_json_document(c.text);
        ASSERT_TRUE(doc) << c.text;
        EXPECT_EQ(doc->duplicate_keys, c.duplicates) << c.text;
    }
}

TEST(JsonDocument, KeepsTheValueAndRefusesBadText) {
    auto doc = parse_json_document(R"({"version":"0.8.0","n":[1,2]})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->value["version"], "0.8.0");
    EXPECT_EQ(doc->value["n"].size(), 2u);

    for (const char* bad : {"", "{", R"({"a":})", "[1,]", "{\"a\":\"\xff\"}", "{} {}"}) {
        auto result = parse_json_document(bad);
        ASSERT_FALSE(result) << bad;
        EXPECT_FALSE(result.error().empty());
    }
}

}  // namespace
