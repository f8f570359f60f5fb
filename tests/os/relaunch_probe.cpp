// relaunch_probe LOG ARGS...: appends "PID EXE LOG|ARG|ARG..." to LOG; the
// first run relaunches itself, the relaunched one just exits.
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "os/relaunch.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string line = std::to_string(getpid()) + " " +
                       tovi::os::startup_executable().value_or("?").string() + " " + args[0];
    for (std::size_t i = 1; i < args.size(); ++i) line += "|" + args[i];
    std::string marker = args[0] + ".relaunched";
    std::ofstream(args[0], std::ios::app) << line << "\n";
    if (access(marker.c_str(), F_OK) == 0) return 0;
    std::ofstream(marker) << "";
    tovi::os::relaunch(args);
}
