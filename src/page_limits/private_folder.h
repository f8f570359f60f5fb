#pragma once
// The folders that hold the user's website data and web cache: signed-in
// sessions live there, so no other user of the machine may read them.

#include <filesystem>
#include <string>

#include "base/expected.h"

namespace tovi::page_limits {

// Makes `folder` (and any missing folder above it) with mode 0700. A folder
// that exists with permissions for group or others is set to 0700, and
// everything inside it loses those permissions too (symbolic links are not
// followed): the data an older version left open becomes private.
Expected<void, std::string> make_private_folder(const std::filesystem::path& folder);

// Creates `file` empty with mode 0600 when it does not exist (an existing
// one is left alone), so the program that fills it later keeps that mode:
// SQLite, for one, gives its journal files the mode of the database.
Expected<void, std::string> make_private_file(const std::filesystem::path& file);

}  // namespace tovi::page_limits
