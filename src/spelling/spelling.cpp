/*
 * Turns locale names into dictionary names: the part from the first '.' or '@' is cut, names that
 * are not languages are dropped, repeats are skipped, and en_US is used when none remain.
 */
#include "spelling/spelling.h"

#include <algorithm>

namespace tovi::spelling {
namespace {

bool is_language_name(const std::string& name) {
    // "ll" or "ll_CC" (three-letter languages too): letters, one underscore.
    if (name.empty() || name == "C" || name == "POSIX") return false;
    // Any digit or hyphen rejects the name.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    });
}

}  // namespace

std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names) {
    std::vector<std::string> languages;
    for (std::string name : locale_names) {
        // find_first_of gives npos when neither mark is present, and substr then keeps the whole
        // name: "de_CH.UTF-8" gives "de_CH", "sr@latin" gives "sr".
        name = name.substr(0, name.find_first_of(".@"));
        if (!is_language_name(name)) continue;
        if (std::find(languages.begin(), languages.end(), name) == languages.end())
            languages.push_back(std::move(name));
    }
    if (languages.empty()) languages.push_back("en_US");
    return languages;
}

}  // namespace tovi::spelling
