// What a package's size costs each user at every update: download (from a
// loopback server, so only the client's and the disk's work counts, not a
// network's), signature verification and unpacking into a fresh folder,
// for two packages of the same release in one run.
//
// package_bench [--rounds N] LABEL=PACKAGE LABEL=PACKAGE
// Prints the median of each and the ratio of the first to the second.
// release_bench.py makes the packages (today's, with debug information in
// the programs, and the lean one) and runs this.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "release_server.h"
#include "support/minisign.h"
#include "support/temp_dir.h"
#include "updates/install/install_archive.h"
#include "updates/release/download.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Package {
    std::string label;
    fs::path file;
    std::vector<double> fetch;   // download + verify, seconds
    std::vector<double> unpack;  // seconds
};

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    using tovi::testing::MinisignSigner;
    using tovi::testing::ReleaseServer;
    int rounds = 7;
    std::vector<Package> packages;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (auto eq = arg.find('='); eq != std::string::npos) {
            packages.push_back({arg.substr(0, eq), arg.substr(eq + 1), {}, {}});
        }
    }
    if (packages.size() != 2) {
        std::fprintf(stderr, "usage: package_bench [--rounds N] LABEL=PACKAGE LABEL=PACKAGE\n");
        return 2;
    }
    for (const auto& reason : {ReleaseServer::unavailable(), MinisignSigner::unavailable()}) {
        if (reason) {
            std::printf("skipped: %s\n", reason->c_str());
            return 0;
        }
    }

    ReleaseServer server;
    MinisignSigner signer;
    tovi::testing::TempDir scratch;
    std::vector<tovi::updates::AvailableUpdate> updates;
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const std::string path = "/package-" + std::to_string(i) + ".tar.gz";
        server.route(path, {{"body_file", fs::absolute(packages[i].file).string()}});
        tovi::updates::AvailableUpdate update;
        update.version = "0.9.0";
        update.current_version = "0.8.0";
        update.package_url = *tovi::url::parse(server.url(path));
        update.signature =
            signer.sign_file(packages[i].file, "timestamp:0\tfile:package.tar.gz\tversion:0.9.0");
        update.transfer.insecure_transport = true;
        update.verification.pubkey = signer.pubkey_base64();
        updates.push_back(update);
    }

    // Alternately, so both see the same machine load.
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < packages.size(); ++i) {
            auto t0 = Clock::now();
            auto bytes = tovi::updates::download_package(updates[i]);
            packages[i].fetch.push_back(seconds_since(t0));
            if (!bytes) {
                std::fprintf(stderr, "%s: %s\n", packages[i].label.c_str(),
                             bytes.error().message.c_str());
                return 1;
            }
            fs::path into =
                scratch.path() / ("unpacked-" + std::to_string(round) + "-" + std::to_string(i));
            fs::create_directories(into);
            t0 = Clock::now();
            auto unpacked = tovi::updates::unpack_package(*bytes, into);
            packages[i].unpack.push_back(seconds_since(t0));
            if (!unpacked) {
                std::fprintf(stderr, "%s: %s\n", packages[i].label.c_str(),
                             unpacked.error().message.c_str());
                return 1;
            }
            fs::remove_all(into);
        }
    }

    std::printf("median of %d rounds            download+verify    unpack     total\n", rounds);
    double totals[2];
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const Package& p = packages[i];
        totals[i] = median(p.fetch) + median(p.unpack);
        std::printf("%-12s %8.2f MiB   %12.1f ms %9.1f ms %9.1f ms\n", p.label.c_str(),
                    fs::file_size(p.file) / 1048576.0, median(p.fetch) * 1e3,
                    median(p.unpack) * 1e3, totals[i] * 1e3);
    }
    std::printf("time ratio %s / %s: %.1fx\n", packages[0].label.c_str(), packages[1].label.c_str(),
                totals[0] / totals[1]);
    return 0;
}
