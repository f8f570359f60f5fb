#pragma once
// The configuration record: the JSON document itself (other rooms read
// their sections from it, the updater "/plugins/updater") and the values
// the shell core reads, checked for their type.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.h"
#include "config/json_document.h"
#include "url/url.h"

namespace tovi::config {

// Where the page comes from: a URL (the cloud endpoint), a folder, or a
// list of files. Text that parses as an absolute URL is a URL.
using FrontendDist =
    std::variant<url::Url, std::filesystem::path, std::vector<std::filesystem::path>>;

struct Record {
    JsonDocument document;
    std::string product_name;                   // "productName"
    std::string version;                        // "version"
    std::string identifier;                     // "identifier"
    std::optional<FrontendDist> frontend_dist;  // "frontendDist"

    // The URL form of frontendDist, if it has that form.
    std::optional<url::Url> frontend_dist_url() const;
};

// Fails on text that is not JSON, a record that is not an object, or a
// known key of the wrong type.
Expected<Record, std::string> parse_record(std::string_view json);

}  // namespace tovi::config
