#pragma once
// The languages text fields are spell-checked in: the user's own, out of the
// locale names the C library and GLib derive from LANGUAGE, LC_ALL,
// LC_MESSAGES and LANG ("de_CH.UTF-8", "de_CH", "de", "C").
//
// The room of spell-checking; shell/gtk/spelling.cpp hands the languages
// to WebKit. It may use base/ only.

#include <string>
#include <vector>

namespace tovi::spelling {

// The dictionary names ("de_CH", "de") in the order given, each once, with
// encodings and modifiers taken off; "C" and "POSIX" name no language.
// English ("en_US") when nothing else is left: text typed in a C locale is
// mostly that.
std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names);

}  // namespace tovi::spelling
