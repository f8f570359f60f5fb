#include "shell/download_name.h"

#include <string>

#include "base/utf8.h"

namespace tovi::shell {

namespace {

// Characters that change how a name is shown rather than what it is: the
// controls, and the bidirectional marks, embeddings, overrides and isolates
// that make "invoice\u202Efdp.exe" read as "invoiceexe.pdf".
bool disguises(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// The code point of the well-formed sequence at s[i] and its length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    length = b0 < 0x80 ? 1 : b0 < 0xe0 ? 2 : b0 < 0xf0 ? 3 : 4;
    char32_t c = length == 1 ? b0 : b0 & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    return c;
}

// Cuts `text` to at most `bytes` bytes without splitting a character.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xc0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
    // Only the last component: a server must not pick the folder.
    auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
    // The name is shown to the user (file manager, notices) as text, so it
    // is made well-formed UTF-8 first.
    const std::string text = replace_invalid_utf8(suggested);
    std::string name;
    for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
        const char32_t c = decode_at(text, i, length);
        if (disguises(c))
            name += '_';
        else
            name.append(text, i, length);
    }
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
        name = std::string(utf8_prefix(std::string_view(name).substr(0, dot),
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

std::filesystem::path unique_destination(
    const std::filesystem::path& folder, std::string_view suggested,
    const std::function<bool(const std::filesystem::path&)>& taken) {
    const std::string name = safe_file_name(suggested);
    for (unsigned n = 0;; ++n) {
        auto candidate = folder / numbered_file_name(name, n);
        if (!taken(candidate)) return candidate;
    }
}

}  // namespace tovi::shell
