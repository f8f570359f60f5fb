/*
 * Adds the successor switch to a relaunch's arguments, and strips it from the started program's
 * own.
 */
#include "os/successor.h"

#include <algorithm>

namespace tovi::os {

std::vector<std::string> successor_arguments(std::vector<std::string> args) {
    if (std::find(args.begin(), args.end(), successor_switch) == args.end())
        args.emplace_back(successor_switch);
    return args;
}

bool take_successor_switch(std::vector<std::string>& args) {
    if (args.empty()) return false;
    // Starting after argv[0] keeps the program name; every copy of the switch goes.
    auto removed = std::remove(args.begin() + 1, args.end(), successor_switch);
    bool found = removed != args.end();
    args.erase(removed, args.end());
    return found;
}

}  // namespace tovi::os
