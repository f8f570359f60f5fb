// Unpack-and-swap of an update against `tar -xzf` of the same package.
//
// Makes a bundle of about 100 MiB in about 5,000 files, packs it with
// `tar -czf`, then times, alternately and in the same folder tree on the
// same disk:
//   - unpack and swap: unpack_package from memory into a new folder, then
//     the exchange with the installed bundle (what the user waits for before
//     the bundle path holds the new version);
//   - `tar -xzf` of the package file into an empty folder;
//   - install_package end to end, which also deletes the previous bundle
//     before it returns (reported, not part of the ratio: deleting files
//     costs what the disk makes it cost, and tar deletes nothing).
// Prints the medians and the ratio of the first two (target: at most 1.2).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "os/process.h"
#include "os/rename_exchange.h"
#include "updates/install/install.h"
#include "updates/install/install_archive.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Content like a real bundle: some of it compresses well (text, tables),
// most of it not much (machine code, images).
std::string content(std::mt19937& random, std::size_t size, bool compressible) {
    std::string out(size, '\0');
    if (compressible) {
        static const std::string words =
            "function return const tovi window bridge update 0123456789\n";
        for (std::size_t i = 0; i < size; ++i)
            out[i] = words[(i * 7 + random() % 3) % words.size()];
    } else {
        for (char& c : out) c = static_cast<char>(random());
    }
    return out;
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    // Same disk for everything: a folder under the working directory (the
    // build tree), unless TOVI_BENCH_DIR says otherwise.
    fs::path base = std::getenv("TOVI_BENCH_DIR") ? fs::path(std::getenv("TOVI_BENCH_DIR"))
                                                  : fs::current_path() / "bench-install-work";
    fs::remove_all(base);
    fs::create_directories(base / "tmp");
    ::setenv("TMPDIR", (base / "tmp").c_str(), 1);

    std::mt19937 random(42);
    fs::path src = base / "src" / "Tovi";
    const int files = 5000;
    std::size_t total = 0;
    for (int i = 0; i < files; ++i) {
        // Sizes spread around 20 KiB, a few large ones like real libraries.
        std::size_t size = i % 500 == 0 ? 1 << 20 : 1024 + random() % (34 * 1024);
        fs::path p = src / ("dir" + std::to_string(i % 40)) / ("sub" + std::to_string(i % 7)) /
                     ("file" + std::to_string(i));
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content(random, size, i % 3 == 0);
        total += size;
    }
    fs::path package = base / "package.tar.gz";
    auto packed = tovi::os::run_and_wait(
        "tar", {"-czf", package.string(), "-C", (base / "src").string(), "Tovi"});
    if (!packed || !packed->success()) {
        std::fprintf(stderr, "tar -czf failed\n");
        return 1;
    }
    std::ifstream in(package, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    std::printf("bundle: %d files, %.1f MiB; package %.1f MiB\n", files, total / 1048576.0,
                bytes.size() / 1048576.0);

    fs::path bundle = base / "apps" / "Tovi";
    fs::create_directories(bundle.parent_path());
    fs::copy(src, bundle, fs::copy_options::recursive);
    tovi::updates::AvailableUpdate update;
    update.bundle_path = bundle;

    std::vector<double> swap_s, tar_s, install_s;
    for (int r = 0; r < rounds; ++r) {
        fs::path unpacked = base / "tmp" / ("unpacked-" + std::to_string(r));
        fs::create_directories(unpacked);
        ::sync();
        auto t0 = Clock::now();
        auto done = tovi::updates::unpack_package(bytes, unpacked);
        auto swapped = done ? tovi::os::rename_exchange(unpacked, bundle)
                            : tovi::Expected<void, std::error_code>{};
        swap_s.push_back(seconds_since(t0));
        if (!done || !swapped) {
            std::fprintf(stderr, "unpack and swap failed\n");
            return 1;
        }
        fs::remove_all(unpacked);  // the previous bundle

        fs::path out = base / ("tar-out-" + std::to_string(r));
        fs::create_directories(out);
        ::sync();
        t0 = Clock::now();
        auto untarred =
            tovi::os::run_and_wait("tar", {"-xzf", package.string(), "-C", out.string()});
        tar_s.push_back(seconds_since(t0));
        if (!untarred || !untarred->success()) {
            std::fprintf(stderr, "tar -xzf failed\n");
            return 1;
        }
        fs::remove_all(out);

        ::sync();
        t0 = Clock::now();
        auto installed = tovi::updates::install_package(update, bytes);
        install_s.push_back(seconds_since(t0));
        if (!installed) {
            std::fprintf(stderr, "install failed: %s\n", installed.error().message.c_str());
            return 1;
        }
        std::printf("round %d: unpack+swap %.3f s, tar -xzf %.3f s, install_package %.3f s\n",
                    r + 1, swap_s.back(), tar_s.back(), install_s.back());
    }
    double ratio = median(swap_s) / median(tar_s);
    std::printf("median: unpack+swap %.3f s, tar -xzf %.3f s, ratio %.2f (target <= 1.20)\n",
                median(swap_s), median(tar_s), ratio);
    std::printf(
        "median: install_package end to end %.3f s (%.2f x tar; includes deleting the "
        "previous bundle)\n",
        median(install_s), median(install_s) / median(tar_s));
    fs::remove_all(base);
    return 0;
}
