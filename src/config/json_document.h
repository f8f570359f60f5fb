#pragma once
// A parsed JSON document that remembers keys written more than once (the
// JSON reader itself keeps only one of them, so validation that must refuse
// duplicates asks here).

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.h"

namespace tovi::config {

struct JsonDocument {
    nlohmann::json value;
    // JSON pointers ("/plugins/updater/pubkey") of every key that appeared
    // more than once in its object.
    std::vector<std::string> duplicate_keys;
};

Expected<JsonDocument, std::string> parse_json_document(std::string_view text);

}  // namespace tovi::config
