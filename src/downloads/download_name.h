#pragma once
// Where a download is saved: the suggested file name in the downloads
// folder, made safe (a single path component), and numbered "name (1).ext",
// "name (2).ext", ... while the name is taken, so no download ever
// overwrites an existing file.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tovi::downloads {

// Longest name handed out before numbering: the file system's 255 bytes
// less room for " (4294967295)" and for the ".wkdownload" WebKit writes
// into before it renames the finished file.
inline constexpr std::size_t max_name_bytes = 255 - 13 - 11;

// The suggestion reduced to one safe file name ("download" when nothing
// usable is left): well-formed UTF-8 with no hidden character
// (base/hidden_characters.h; each becomes "_"), at most max_name_bytes.
std::string safe_file_name(std::string_view suggested);

// The n-th alternative of `name`: n = 0 gives `name`, n = 2 "report (2).pdf".
std::string numbered_file_name(const std::string& name, unsigned n);

// Where WebKit writes a download to `destination` until it is complete,
// then renames it: "report.pdf.wkdownload".
std::filesystem::path working_name(const std::filesystem::path& destination);

// The first of `name`'s alternatives in `folder` that is free: neither the
// name nor its working name is taken (WebKit would move a file of the user's
// at the working name aside).
std::filesystem::path unique_destination(
    const std::filesystem::path& folder, std::string_view suggested,
    const std::function<bool(const std::filesystem::path&)>& taken);

}  // namespace tovi::downloads
