// Text fields are spell-checked in the user's languages, with the system's
// dictionaries (hunspell's, through Enchant).

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/gtk/core.h"
#include "spelling/spelling.h"

namespace tovi::shell::detail {

void check_spelling(WebKitWebContext* context) {
    std::vector<std::string> names;
    for (const char* const* name = g_get_language_names(); name && *name; ++name)
        names.emplace_back(*name);
    std::vector<const char*> languages;
    const std::vector<std::string> chosen = spelling::spelling_languages(names);
    for (const std::string& language : chosen) languages.push_back(language.c_str());
    languages.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    webkit_web_context_set_spell_checking_languages(context, languages.data());
}

}  // namespace tovi::shell::detail
