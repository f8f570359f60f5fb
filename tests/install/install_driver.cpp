// install_driver [--report-work-dir] [--version V] [--signature FILE] BUNDLE PACKAGE
//
// Installs PACKAGE (a gzip tar file) over BUNDLE with install_package, the
// way the shell does, in a process of its own: the tests run it as another
// user, under another mount table, or kill it, or cut the power after it.
// Prints "installed" or "error: MESSAGE"; with --report-work-dir first the
// folder of each attempt's unpacked bundle. The update is this app's
// (ai.tovi.desktop, linux-x86_64-app) release V ("new" by default, the
// version the test fixture's bundles carry), signed as FILE says (the
// manifest's base64 signature text; only the administrator's helper reads it).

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
    std::string version = "new";
    std::string signature;
    while (args.size() >= 2 && (args[0] == "--version" || args[0] == "--signature")) {
        if (args[0] == "--version") {
            version = args[1];
        } else {
            std::ifstream sig(args[1]);
            signature.assign(std::istreambuf_iterator<char>(sig), {});
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 2) {
        std::fprintf(stderr,
                     "usage: install_driver [--report-work-dir] [--version V] [--signature FILE] "
                     "BUNDLE PACKAGE\n");
        return 2;
    }
    std::ifstream in(args[1], std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};

    tovi::updates::AvailableUpdate update;
    update.bundle_path = args[0];
    update.identifier = "ai.tovi.desktop";
    update.version = version;
    update.target_key = "linux-x86_64-app";
    update.signature = signature;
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
