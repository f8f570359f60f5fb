/*
 * Scans user-dirs.dirs text line by line and hands each line to value_of, which accepts only
 * XDG_DOWNLOAD_DIR = "..." with a value that begins with $HOME or a slash. It undoes backslash
 * escapes and stops at the closing quote, and the last line it accepts is the result.
 */
#include "downloads/user_dirs.h"

#include <string>

namespace tovi::downloads {
namespace {

constexpr std::string_view download_key = "XDG_DOWNLOAD_DIR";

void skip_blanks(std::string_view& line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
}

// Gives nothing for another key, a missing equals sign or opening quote, an unclosed value or a
// NUL; blanks are allowed before the key and around the equals sign.
std::optional<std::filesystem::path> value_of(std::string_view line,
                                              const std::filesystem::path& home) {
    skip_blanks(line);
    if (!line.starts_with(download_key)) return std::nullopt;
    line.remove_prefix(download_key.size());
    skip_blanks(line);
    if (!line.starts_with('=')) return std::nullopt;
    line.remove_prefix(1);
    skip_blanks(line);
    if (!line.starts_with('"')) return std::nullopt;
    line.remove_prefix(1);

    bool relative = false;
    if (line.starts_with("$HOME")) {
        line.remove_prefix(5);
        // "$HOME" must be followed by a slash or the closing quote, so "$HOMEX/a" is refused
        // rather than read as a path.
        if (!line.empty() && line.front() != '/' && line.front() != '"') return std::nullopt;
        relative = true;
    } else if (!line.starts_with('/')) {
        return std::nullopt;
    }
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            closed = true;
            break;
        }
        // An escaped quote is kept in the value instead of closing it.
        if (c == '\\' && i + 1 < line.size()) c = line[++i];
        // The path goes to the file system as is: a NUL would end it early.
        if (c == '\0') return std::nullopt;
        value += c;
    }
    if (!closed) return std::nullopt;
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    if (!relative) return std::filesystem::path(value);
    // Trailing slashes were dropped, but a lone "/" stays: "$HOME", "$HOME/" and
    // "$HOME/Downloads/" give home, home and home/"Downloads".
    if (value.empty() || value == "/") return home;
    return home / std::filesystem::path(value).relative_path();
}

}  // namespace

std::optional<std::filesystem::path> download_dir_from_user_dirs(
    std::string_view text, const std::filesystem::path& home) {
    std::optional<std::filesystem::path> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // A later line wins, as in a shell sourcing the file.
        if (auto value = value_of(line, home)) found = std::move(value);
    }
    return found;
}

}  // namespace tovi::downloads
