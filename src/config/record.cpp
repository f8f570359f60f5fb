/*
 * Parses the configuration record's JSON text into a Record that keeps the whole parsed document
 * beside the typed fields the shell core reads. The text is parsed first, the root must be an
 * object, and then the three text members and "frontendDist" are checked for their type in turn.
 * The first failure ends parsing with a message that starts with "configuration record: ".
 * frontend_dist_url then picks the URL form out of the parsed variant.
 */
#include "config/record.h"

namespace tovi::config {
namespace {

// A missing or null key gives an empty string, not an error; only a present value of another type
// fails, e.g. {"version": 8} gives "\"version\" must be a string".
Expected<std::string, std::string> text_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::string();
    if (!it->is_string()) return unexpected(std::string("\"") + key + "\" must be a string");
    return it->get<std::string>();
}

}  // namespace

// Gives nothing when frontendDist is unset or holds a folder or a list of files.
std::optional<url::Url> Record::frontend_dist_url() const {
    if (frontend_dist)
        if (const auto* u = std::get_if<url::Url>(&*frontend_dist)) return *u;
    return std::nullopt;
}

Expected<Record, std::string> parse_record(std::string_view json) {
    auto document = parse_json_document(json);
    if (!document) return unexpected("configuration record: " + document.error());
    Record record;
    // The document is moved in before `root` is taken, so `root` refers into the record that is
    // returned.
    record.document = std::move(*document);
    const nlohmann::json& root = record.document.value;
    if (!root.is_object()) return unexpected(std::string("configuration record: not an object"));

    auto name = text_member(root, "productName");
    auto version = text_member(root, "version");
    auto identifier = text_member(root, "identifier");
    // All three are read before any is checked; the first failure in the order productName,
    // version, identifier is the one reported.
    for (auto* field : {&name, &version, &identifier})
        if (!*field) return unexpected("configuration record: " + field->error());
    record.product_name = std::move(*name);
    record.version = std::move(*version);
    record.identifier = std::move(*identifier);

    auto dist = root.find("frontendDist");
    if (dist != root.end() && !dist->is_null()) {
        if (dist->is_string()) {
            const auto& text = dist->get_ref<const std::string&>();
            // A string never fails: text that url::parse rejects, such as "dist", becomes a folder
            // path.
            if (auto parsed = url::parse(text))
                record.frontend_dist = FrontendDist(std::move(*parsed));
            else
                record.frontend_dist = FrontendDist(std::filesystem::path(text));
        } else if (dist->is_array()) {
            std::vector<std::filesystem::path> files;
            // One non-string item fails the whole record; an empty array gives an empty list.
            for (const auto& item : *dist) {
                if (!item.is_string())
                    return unexpected(std::string(
                        "configuration record: \"frontendDist\" list must hold strings"));
                files.emplace_back(item.get<std::string>());
            }
            record.frontend_dist = FrontendDist(std::move(files));
        } else {
            return unexpected(
                std::string("configuration record: \"frontendDist\" must be a URL, a folder or a "
                            "list of files"));
        }
    }
    return record;
}

}  // namespace tovi::config
