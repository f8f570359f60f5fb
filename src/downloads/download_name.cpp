#include "downloads/download_name.h"

#include <string>

#include "text/display_text.h"

namespace tovi::downloads {

std::string safe_file_name(std::string_view suggested) {
    // Only the last component: a server must not pick the folder.
    auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
    // The name is shown to the user (file manager, notices) as text.
    std::string name = text::display_text(suggested, '_');
    // Trailing dots and spaces make names that are hard to handle.
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    if (name.empty() || name == "." || name == "..") return "download";
    // A name the file system cannot hold would fail the download; the
    // extension stays, and room is left for a number.
    if (name.size() > max_name_bytes) {
        std::size_t dot = name.find_last_of('.');
        if (dot == std::string::npos || dot == 0 || name.size() - dot > 16) dot = name.size();
        const std::string extension = name.substr(dot);
        name = std::string(text::utf8_prefix(std::string_view(name).substr(0, dot),
                                             max_name_bytes - extension.size())) +
               extension;
    }
    return name;
}

std::string numbered_file_name(const std::string& name, unsigned n) {
    if (n == 0) return name;
    // The number goes before the extension; ".tar.gz" and the like count as
    // one extension, and a leading dot (".profile") is not an extension.
    std::size_t dot = name.find_last_of('.');
    if (dot == 0 || dot == std::string::npos) dot = name.size();
    if (dot != name.size()) {
        std::size_t inner = name.find_last_of('.', dot - 1);
        if (inner != std::string::npos && inner > 0 && name.compare(inner, 4, ".tar") == 0 &&
            inner + 4 == dot)
            dot = inner;
    }
    return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

std::filesystem::path working_name(const std::filesystem::path& destination) {
    std::filesystem::path working = destination;
    working += ".wkdownload";
    return working;
}

std::filesystem::path unique_destination(
    const std::filesystem::path& folder, std::string_view suggested,
    const std::function<bool(const std::filesystem::path&)>& taken) {
    const std::string name = safe_file_name(suggested);
    for (unsigned n = 0;; ++n) {
        auto candidate = folder / numbered_file_name(name, n);
        if (!taken(candidate) && !taken(working_name(candidate))) return candidate;
    }
}

}  // namespace tovi::downloads
