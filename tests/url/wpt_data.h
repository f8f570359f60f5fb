#pragma once
// Reading the web-platform-tests URL data files (tests/url/data): the
// conformance test and the URL benchmark read them alike.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/ascii.h"

namespace tovi::url_data {

// The cases hold lone surrogates (\ud900), which a browser's URL parser
// receives as U+FFFD, like any string it turns into a USVString. JSON
// escapes of lone surrogates become \ufffd here for the same reason.
inline std::string with_lone_surrogates_replaced(const std::string& text) {
    auto surrogate_at = [&](std::size_t i, unsigned lo, unsigned hi) {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
        unsigned value = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
            const int digit = hex_digit_value(text[k]);
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return value >= lo && value <= hi;
    };
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i++];
        } else if (surrogate_at(i, 0xD800, 0xDBFF) && surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
            out.append(text, i, 12);
            i += 12;
        } else if (surrogate_at(i, 0xD800, 0xDFFF)) {
            out += "\\ufffd";
            i += 6;
        } else {  // any other escape, copied whole
            out.append(text, i, 2);
            i += 2;
        }
    }
    return out;
}

// The data file `name` in `folder`, parsed; nothing (with `error` set) when
// it cannot be read or parsed.
inline std::optional<nlohmann::json> read_data_file(const std::filesystem::path& folder,
                                                    const std::string& name, std::string& error) {
    const std::filesystem::path path = folder / name;
    std::ifstream in(path);
    if (!in) {
        error = path.string() + ": cannot be read";
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        return nlohmann::json::parse(with_lone_surrogates_replaced(text.str()));
    } catch (const nlohmann::json::exception& e) {
        error = path.string() + ": " + e.what();
        return std::nullopt;
    }
}

}  // namespace tovi::url_data
