// What an update's installation costs the thread that asks for it, against
// `tar -xzf` of the same package followed by `sync`.
//
// Makes a bundle of about 100 MiB in 5,000 files, packs it with `tar -czf`,
// then, in the same folder tree on the same disk and alternately:
//   - install_package end to end: unpack from memory, sync, swap. That is
//     all the calling thread (the shell's main thread) waits for; the
//     previous bundle is removed afterwards by a process of its own, timed
//     separately until its folder is gone;
//   - `tar -xzf` of the package file into an empty folder, then `sync`: the
//     same files written and on disk, by the usual tools;
//   - the two ways of making a freshly unpacked bundle durable: one syncfs
//     of its file system, or an fsync of each file and folder.
// Prints the medians and the ratio of the first two (target: at most 1.2).
//
// bench_install [ROUNDS]; TOVI_BENCH_DIR picks the folder (default: under
// the working directory, i.e. the build tree).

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
#include <thread>
#include <vector>

#include "os/durable.h"
#include "os/process.h"
#include "os/remove_tree.h"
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

bool has_working_folder(const fs::path& dir) {
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("tovi-", 0) == 0) return true;
    return false;
}

// A freshly unpacked copy of the package, its data still in memory.
fs::path unpack_fresh(const std::vector<std::uint8_t>& bytes, const fs::path& at) {
    fs::create_directories(at);
    ::sync();
    if (!tovi::updates::unpack_package(bytes, at)) {
        std::fprintf(stderr, "unpack failed\n");
        std::exit(1);
    }
    return at;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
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
    std::ofstream(src / "tovi-bundle.json")
        << R"({"identifier":"ai.tovi.desktop","version":"0.9.0","target":"linux-x86_64-app"})";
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
    update.identifier = "ai.tovi.desktop";
    update.version = "0.9.0";
    update.target_key = "linux-x86_64-app";

    std::vector<double> install_s, tar_s, removal_s, syncfs_s, fsync_each_s;
    for (int r = 0; r < rounds; ++r) {
        ::sync();
        auto t0 = Clock::now();
        auto installed = tovi::updates::install_package(update, bytes);
        install_s.push_back(seconds_since(t0));
        if (!installed) {
            std::fprintf(stderr, "install failed: %s\n", installed.error().message.c_str());
            return 1;
        }
        // The previous bundle's removal, in the background: timed until its
        // folder is gone, and over before anything else is timed.
        while (has_working_folder(base / "tmp"))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        removal_s.push_back(seconds_since(t0) - install_s.back());

        fs::path out = base / ("tar-out-" + std::to_string(r));
        fs::create_directories(out);
        ::sync();
        t0 = Clock::now();
        auto untarred =
            tovi::os::run_and_wait("tar", {"-xzf", package.string(), "-C", out.string()});
        auto synced = tovi::os::run_and_wait("sync", {});
        tar_s.push_back(seconds_since(t0));
        if (!untarred || !untarred->success() || !synced || !synced->success()) {
            std::fprintf(stderr, "tar -xzf or sync failed\n");
            return 1;
        }
        fs::remove_all(out);

        fs::path fresh = unpack_fresh(bytes, base / "fresh-a");
        t0 = Clock::now();
        if (!tovi::os::sync_file_system(fresh)) return 1;
        syncfs_s.push_back(seconds_since(t0));
        fs::remove_all(fresh);
        fresh = unpack_fresh(bytes, base / "fresh-b");
        t0 = Clock::now();
        if (!tovi::os::sync_tree(fresh)) return 1;
        fsync_each_s.push_back(seconds_since(t0));
        fs::remove_all(fresh);

        std::printf(
            "round %d: install_package %.3f s, tar -xzf + sync %.3f s; background removal "
            "%.3f s; syncfs %.3f s, fsync of each %.3f s\n",
            r + 1, install_s.back(), tar_s.back(), removal_s.back(), syncfs_s.back(),
            fsync_each_s.back());
    }
    std::printf(
        "median: install_package %.3f s, tar -xzf + sync %.3f s, ratio %.2f (target <= 1.20)\n",
        median(install_s), median(tar_s), median(install_s) / median(tar_s));
    std::printf(
        "median: main-thread stall %.3f s (unpack + sync + swap); the previous bundle's "
        "removal, off the main thread, %.3f s\n",
        median(install_s), median(removal_s));
    std::printf(
        "median: making %d freshly unpacked files durable: one syncfs %.3f s, an fsync of each "
        "%.3f s\n",
        files, median(syncfs_s), median(fsync_each_s));
    fs::remove_all(base);
    return 0;
}
