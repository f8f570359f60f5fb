/*
 * Gives each menu title one underlined letter. A single set of already claimed letters, kept in
 * lower case, is shared across the loop, so titles are served in order and an earlier title wins
 * any contested letter. For each title, choose looks first at word starts and then at any
 * position. The label is rebuilt around the chosen position with a '_' in front of it.
 */
#include "menu_keys/mnemonic.h"

#include <optional>
#include <set>

namespace tovi::menu_keys {
namespace {

bool is_key(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The position of the mnemonic in `title`: a free word start first, then
// any free letter.
std::optional<std::size_t> choose(const std::string& title, const std::set<char>& taken) {
    for (std::size_t i = 0; i < title.size(); ++i) {
        bool word_start = i == 0 || title[i - 1] == ' ';
        if (word_start && is_key(title[i]) && !taken.contains(lower(title[i]))) return i;
    }
    for (std::size_t i = 0; i < title.size(); ++i)
        if (is_key(title[i]) && !taken.contains(lower(title[i]))) return i;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> mnemonic_labels(const std::vector<std::string>& titles) {
    std::set<char> taken;
    std::vector<std::string> labels;
    for (const std::string& title : titles) {
        auto at = choose(title, taken);
        if (at) taken.insert(lower(title[*at]));
        std::string label;
        for (std::size_t i = 0; i < title.size(); ++i) {
            if (at && i == *at) label += '_';
            label += title[i];
            // A literal underscore is doubled so that it stays text: "A_B" with the mnemonic at 0
            // becomes "_A__B".
            if (title[i] == '_') label += '_';
        }
        labels.push_back(std::move(label));
    }
    return labels;
}

}  // namespace tovi::menu_keys
