// self_update_probe LOG PACKAGE ARGS...
//
// Built twice, as version 1 and version 2. Each run appends a line to LOG:
// "version=V args=..." and, for version 1, "running-file=..." with what the
// kernel says the running executable is after the install. Version 1
// installs PACKAGE over the folder it was started from and relaunches.

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "os/process.h"
#include "os/relaunch.h"
#include "updates/install/install.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::ofstream log(args[0], std::ios::app);
    std::string joined;
    for (const auto& a : args) joined += "|" + a;
    log << "version=" << PROBE_VERSION << " args=" << joined << std::endl;
    if (std::string(PROBE_VERSION) != "1") return 0;

    std::ifstream in(args[1], std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    tovi::updates::AvailableUpdate update;
    update.bundle_path = tovi::os::startup_executable().value().parent_path();
    update.identifier = "ai.tovi.desktop";
    update.version = "2";
    update.target_key = "linux-x86_64-app";
    auto installed = tovi::updates::install_package(update, bytes);
    if (!installed) {
        log << "error=" << installed.error().message << std::endl;
        return 1;
    }
    log << "running-file=" << tovi::os::current_exe().value().string() << std::endl;
    log.close();
    tovi::os::relaunch(args);
}
