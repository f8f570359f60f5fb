/*
 * Records which environment variables this process set for its own libraries, so that
 * environment_for_children can give children the environment without them. names_set_here is
 * unsynchronised shared state, so every set_for_own_libraries call must come before other threads
 * read it.
 */
#include "os/library_settings.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace tovi::os {
namespace {

// Names only, written at start before other threads run and read after.
std::vector<std::string>& names_set_here() {
    static std::vector<std::string> names;
    return names;
}

// Matches an environ entry of the form NAME=value against each recorded name: the prefix must
// equal the name and be followed by '=', so a recorded FOO does not drop an entry FOOBAR=1.
bool set_here(const char* entry) {
    for (const std::string& name : names_set_here())
        if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=')
            return true;
    return false;
}

}  // namespace

bool set_for_own_libraries(const char* name, const char* value) {
    if (std::getenv(name)) return false;
    if (::setenv(name, value, 0) != 0) return false;
    names_set_here().emplace_back(name);
    return true;
}

std::vector<char*> environment_for_children() {
    std::vector<char*> env;
    for (char** entry = environ; entry && *entry; ++entry)
        if (!set_here(*entry)) env.push_back(*entry);
    env.push_back(nullptr);
    return env;
}

}  // namespace tovi::os
