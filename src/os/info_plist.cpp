#include "os/info_plist.h"

#include "os/read_file.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>

namespace tovi::os {
namespace {

bool named(const xmlNode* node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const xmlNode* next_element(const xmlNode* node) {
    while (node && node->type != XML_ELEMENT_NODE) node = node->next;
    return node;
}

std::string text_of(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    if (!content) return {};
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

}  // namespace

std::optional<std::string> bundle_executable_name(const std::filesystem::path& info_plist) {
    // Read as any file we did not write (never blocking on a FIFO, no link,
    // a size cap), then parsed from memory: no network, no external
    // entities or DTD loading: the file is data.
    constexpr std::size_t max_bytes = 1 << 20;
    auto text = read_regular_file(info_plist, max_bytes);
    if (!text) return std::nullopt;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(
            text->data(), static_cast<int>(text->size()), info_plist.c_str(), nullptr,
            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS),
        &xmlFreeDoc);
    if (!doc) return std::nullopt;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!named(root, "plist")) return std::nullopt;
    const xmlNode* dict = next_element(root->children);
    if (!named(dict, "dict")) return std::nullopt;
    for (const xmlNode* key = next_element(dict->children); key; key = next_element(key->next)) {
        const xmlNode* value = next_element(key->next);
        if (!named(key, "key") || !value) return std::nullopt;
        if (text_of(key) == "CFBundleExecutable") {
            if (!named(value, "string")) return std::nullopt;
            std::string name = text_of(value);
            // The name is looked up inside Contents/MacOS; anything that is not
            // a plain file name there would start some other program.
            if (name.empty() || name == "." || name == ".." ||
                name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
                return std::nullopt;
            return name;
        }
        key = value;
    }
    return std::nullopt;
}

}  // namespace tovi::os
