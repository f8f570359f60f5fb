#pragma once
// Names for the cases of parameterised suites, made from what a case is
// about, so that `ctest -N` lists readable names that stay the same from
// build to build (gtest's default would print the case's bytes).

#include <string>
#include <string_view>

namespace tovi::testing {

// `text` with every run of characters outside [A-Za-z0-9] turned into one
// underscore, none at either end; `if_empty` when nothing is left.
inline std::string test_name(std::string_view text, std::string_view if_empty = "empty") {
    std::string name;
    bool gap = false;
    for (char c : text) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!keep) {
            gap = true;
            continue;
        }
        if (gap && !name.empty()) name += '_';
        gap = false;
        name += c;
    }
    return name.empty() ? std::string(if_empty) : name;
}

}  // namespace tovi::testing
