#pragma once
// Keyboard mnemonics for the menu bar's titles: Alt and a letter of the
// title opens its submenu. The titles show unchanged; the mnemonic is the
// underlined letter (GTK's "_" notation, with the title's own underscores
// doubled so that they stay text).

#include <string>
#include <vector>

namespace tovi::menu_keys {

// One GTK mnemonic label per title, in order: each gets the first letter
// or digit (ASCII, case-insensitive) that no earlier title took, preferring
// the first letter of a word; a title without a free one gets none.
// {"Tovi", "Edit", "View", "Window"} -> {"_Tovi", "_Edit", "_View", "_Window"};
// {"File", "Format"} -> {"_File", "F_ormat"}.
std::vector<std::string> mnemonic_labels(const std::vector<std::string>& titles);

}  // namespace tovi::menu_keys
