#pragma once
// Unicode's character properties read straight from the data files kept in
// tools/unicode/data, for tests and fuzz targets that check a generated
// table against the data by a road of their own. Header only: the fuzz
// targets, built with another compiler, include it too.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tovi::test {

// One flag per code point, U+0000 to U+10FFFF.
using CodePointSet = std::vector<bool>;

namespace unicode_detail {

inline std::string trimmed(std::string s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// The fields of every data line of a file; empty when it cannot be read.
inline std::vector<std::vector<std::string>> fields_of(const std::string& path) {
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        std::vector<std::string> fields;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, ';')) fields.push_back(trimmed(field));
        lines.push_back(fields);
    }
    return lines;
}

inline void add_range(CodePointSet& set, std::string_view range) {
    const auto dots = range.find("..");
    const auto first = std::stoul(std::string(range.substr(0, dots)), nullptr, 16);
    const auto last = dots == std::string_view::npos
                          ? first
                          : std::stoul(std::string(range.substr(dots + 2)), nullptr, 16);
    for (auto cp = first; cp <= last && cp < set.size(); ++cp) set[cp] = true;
}

}  // namespace unicode_detail

// Code points whose General_Category is one of `categories` ("Cc", "Zl"),
// from UnicodeData.txt (whose large blocks are First/Last pairs).
inline CodePointSet with_general_category(const std::string& data_dir,
                                          const std::vector<std::string>& categories) {
    CodePointSet set(0x110000, false);
    unsigned long block_first = 0;
    for (const auto& fields : unicode_detail::fields_of(data_dir + "/UnicodeData.txt")) {
        if (fields.size() < 3) continue;
        const unsigned long cp = std::stoul(fields[0], nullptr, 16);
        const std::string& name = fields[1];
        if (name.size() > 7 && name.ends_with("First>")) {
            block_first = cp;
            continue;
        }
        const unsigned long first = name.ends_with("Last>") ? block_first : cp;
        for (const auto& category : categories)
            if (fields[2] == category)
                for (auto c = first; c <= cp; ++c) set[c] = true;
    }
    return set;
}

// Code points listed with `property` in a property file (PropList.txt,
// DerivedCoreProperties.txt).
inline CodePointSet with_property(const std::string& data_dir, const std::string& file,
                                  const std::string& property) {
    CodePointSet set(0x110000, false);
    for (const auto& fields : unicode_detail::fields_of(data_dir + "/" + file))
        if (fields.size() >= 2 && fields[1] == property) unicode_detail::add_range(set, fields[0]);
    return set;
}

// What the desktop must never show as is: Cc, Zl, Zp,
// Default_Ignorable_Code_Point, Bidi_Control. Empty when the files are not there.
inline CodePointSet hidden_by_unicode(const std::string& data_dir) {
    CodePointSet set = with_general_category(data_dir, {"Cc", "Zl", "Zp"});
    const CodePointSet ignorable =
        with_property(data_dir, "DerivedCoreProperties.txt", "Default_Ignorable_Code_Point");
    const CodePointSet bidi = with_property(data_dir, "PropList.txt", "Bidi_Control");
    std::size_t count = 0;
    for (std::size_t cp = 0; cp < set.size(); ++cp) {
        set[cp] = set[cp] || ignorable[cp] || bidi[cp];
        count += set[cp];
    }
    if (count == 0) set.clear();
    return set;
}

}  // namespace tovi::test
