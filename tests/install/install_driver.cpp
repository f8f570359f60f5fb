// install_driver [--report-work-dir] BUNDLE PACKAGE
//
// Installs PACKAGE (a gzip tar file) over BUNDLE with install_package, the
// way the shell does, in a process of its own: the tests run it as another
// user, under another mount table, or kill it. Prints "installed" or
// "error: MESSAGE"; with --report-work-dir first the folder where the
// unpacked bundle was made.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "updates/install/install.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool report = !args.empty() && args[0] == "--report-work-dir";
    if (report) args.erase(args.begin());
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: install_driver [--report-work-dir] BUNDLE PACKAGE\n");
        return 2;
    }
    std::ifstream in(args[1], std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};

    tovi::updates::AvailableUpdate update;
    update.bundle_path = args[0];
    auto ops = tovi::updates::system_install_operations();
    if (report) {
        auto exchange = ops.exchange;
        ops.exchange = [exchange](const std::filesystem::path& a, const std::filesystem::path& b) {
            std::printf("work-dir %s\n", a.parent_path().c_str());
            std::fflush(stdout);
            return exchange(a, b);
        };
    }
    auto result = tovi::updates::install_package(update, bytes, ops);
    if (result) {
        std::puts("installed");
        return 0;
    }
    std::printf("error: %s\n", result.error().message.c_str());
    return 1;
}
