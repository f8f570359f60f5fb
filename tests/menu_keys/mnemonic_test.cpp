// Mnemonics of the menu bar's titles: one key each, never two titles on
// the same key, and the title's text unchanged on screen.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu_keys/mnemonic.h"

namespace tovi::menu_keys {
namespace {

TEST(Mnemonic, EachTitleGetsAKeyOfItsOwn) {
    struct Case {
        std::vector<std::string> titles;
        std::vector<std::string> labels;
    } cases[] = {
        {{"Tovi", "Edit", "View", "Window"}, {"_Tovi", "_Edit", "_View", "_Window"}},
        // A taken first letter moves on: a word start first, then any letter.
        {{"File", "Format"}, {"_File", "F_ormat"}},
        {{"Edit", "Extra Tools"}, {"_Edit", "Extra _Tools"}},
        {{"Go", "go"}, {"_Go", "g_o"}},
        // The title's own underscores stay text.
        {{"My_Menu"}, {"_My__Menu"}},
        {{"_x"}, {"___x"}},
        // Nothing left to take: no mnemonic, the text as it is.
        {{"ab", "ba", "a_b"}, {"_ab", "_ba", "a__b"}},
        {{"\u2026", "1st"}, {"\u2026", "_1st"}},
        {{""}, {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(mnemonic_labels(c.titles), c.labels) << c.titles[0];
}

}  // namespace
}  // namespace tovi::menu_keys
