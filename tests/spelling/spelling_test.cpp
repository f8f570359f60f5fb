// The spell-checking languages taken from the user's locale names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spelling/spelling.h"

namespace tovi::spelling {
namespace {

// Each case lists locale names in the order they are tried, with the languages expected. Order is
// kept and each language appears once. C, C.UTF-8 and POSIX add nothing, texts that are not locale
// names are dropped, and en_US is the answer when nothing remains.
TEST(SpellingLanguages, FromLocaleNames) {
    struct Case {
        const char* name;
        std::vector<std::string> names;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"GLib's list for de_CH.UTF-8",
         {"de_CH.UTF-8", "de_CH", "de.UTF-8", "de", "C"},
         {"de_CH", "de"}},
        {"LANGUAGE with two languages",
         {"fr_FR.UTF-8", "fr_FR", "fr", "en_GB", "en", "C"},
         {"fr_FR", "fr", "en_GB", "en"}},
        {"modifier", {"ca_ES@valencia", "ca_ES", "ca", "C"}, {"ca_ES", "ca"}},
        {"C locale only", {"C"}, {"en_US"}},
        {"POSIX and C.UTF-8", {"C.UTF-8", "POSIX", "C"}, {"en_US"}},
        {"nothing", {}, {"en_US"}},
        {"not a name", {"../../etc", "en US", "", "sv_SE"}, {"sv_SE"}},
    };
    for (const Case& c : cases) EXPECT_EQ(spelling_languages(c.names), c.expected) << c.name;
}

}  // namespace
}  // namespace tovi::spelling
