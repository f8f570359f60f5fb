/*
 * Makes a uniquely named folder with mkdtemp and, when destroyed, gives owner permissions back to
 * subfolders before removing the whole tree.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>

namespace tovi::testing {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix, const fs::path& parent) {
    // mkdtemp replaces the six trailing X's in place, so this buffer becomes the path.
    std::string templ = (parent / (prefix + "XXXXXX")).string();
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed in " + parent.string());
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::end(it);
         it.increment(ec)) {
        // Symlinked folders are skipped, so no permissions change outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

}  // namespace tovi::testing
