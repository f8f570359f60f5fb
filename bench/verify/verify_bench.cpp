// verify_package on a large package (256 MiB by default), against two peers
// measured in the same run on the same bytes:
//   - libsodium's BLAKE2b-512 over the buffer, the floor for a prehashed
//     signature (ratio = hash time / verify time; target >= 0.9);
//   - `minisign -V` on the same file (ratio = minisign time / verify time;
//     target > 1, i.e. faster).
//
//   verify_bench [MiB]

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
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

#include <sodium.h>

#include "updates/release/verify_update.h"

// Declared for posix_spawnp, so minisign runs with this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The best wall-clock time and the best CPU time are kept apart, so they may come from different
// rounds. The value 1e300 only serves as a start above any real time.
struct Times {
    double wall = 1e300, cpu = 1e300;  // seconds, best seen
    void keep(double w, double c) {
        wall = std::min(wall, w);
        cpu = std::min(cpu, c);
    }
};

// Counts the CPU time of the calling thread alone, so work done on other threads during f is not
// counted.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs a program (no shell), output discarded; its exit status. `cpu` gets
// the child's user + system time.
int run(const std::vector<std::string>& argv, double* cpu = nullptr) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input, output and error all go to /dev/null, so minisign can neither wait for input
    // nor print into the report.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Returns 127 when the program could not be started, as when minisign is not on PATH. Callers
    // treat every nonzero status as a failure.
    if (rc != 0) return 127;
    int status = 0;
    rusage usage{};
    // wait4 is repeated until it reaps the child, as after an interrupted call. The rusage it
    // fills is that child's own.
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    // Seconds and microseconds are summed separately. For example, 0.4 s user plus 0.1 s system,
    // with 300000 plus 200000 µs, gives 0.5 + 0.5 = 1.0 s.
    if (cpu) {
        *cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// sodium_base64_encoded_len counts the terminating NUL, which pop_back removes. For 3 bytes it
// gives 5, which leaves 4 characters.
std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

// Wall-clock and CPU time of one in-process run.
template <class F>
void measure(Times& times, F&& f) {
    // The CPU clock is read outside the wall-clock pair, so the wall time covers only f.
    const double c0 = thread_cpu_seconds();
    const auto t0 = Clock::now();
    f();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    times.keep(wall, thread_cpu_seconds() - c0);
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    // mib << 20 turns MiB into bytes. An argument that is not a number gives 0.
    const std::size_t size = mib << 20;

    // mkdtemp fills in the X's in place. From here on, every exit removes dir.
    char dir_template[] = "/tmp/tovi-verify-bench-XXXXXX";
    if (!mkdtemp(dir_template)) return 1;
    const fs::path dir = dir_template;
    const fs::path package_path = dir / "tovi.tar.gz";

    std::vector<std::uint8_t> package(size);
    std::mt19937_64 random(7);
    // The seed is fixed, so each run hashes and verifies the same bytes. size is a multiple of 8,
    // so every byte gets filled.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t r = random();
        std::copy_n(reinterpret_cast<const std::uint8_t*>(&r), 8, package.data() + i);
    }
    {
        // Scoped so the file is flushed and closed before minisign reads it.
        std::ofstream out(package_path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(package.data()),
                  static_cast<std::streamsize>(package.size()));
    }

    const fs::path pub = dir / "k.pub", sec = dir / "k.key", sig = dir / "tovi.tar.gz.minisig";
    // Makes a key pair without a password (-W), overwriting any old one (-f), then signs with the
    // trusted comment given by -t. If either step fails, minisign is taken to be absent.
    if (run({"minisign", "-G", "-W", "-f", "-p", pub, "-s", sec}) != 0 ||
        run({"minisign", "-S", "-s", sec, "-m", package_path, "-x", sig, "-t",
             "timestamp:1\tfile:tovi.tar.gz\tversion:0.9.0"}) != 0) {
        std::fprintf(stderr, "verify_bench: the minisign program is needed (PATH)\n");
        fs::remove_all(dir);
        return 1;
    }

    tovi::updates::AvailableUpdate update;
    update.version = "0.9.0";
    // The verifier gets the whole .minisig and .pub files in base64, and the version matches the
    // one in the signed comment.
    update.signature = base64(read_file(sig));
    update.verification.pubkey = base64(read_file(pub));

    bool all_verified = true;
    const int rounds = 5;
    // The machine may be shared: the three peers take turns within each
    // round so that background load hits them alike, and each keeps its best
    // wall-clock and its best CPU time.
    Times hash, verify, minisign;
    // This warm-up run is outside the timings, but its result still counts toward all_verified.
    all_verified &= tovi::updates::verify_package(update, package).has_value();  // warm-up
    // 64 bytes is the size of a BLAKE2b-512 digest. No key is passed.
    std::uint8_t digest[64];
    for (int round = 0; round < rounds; ++round) {
        measure(hash, [&] {
            crypto_generichash(digest, sizeof digest, package.data(), package.size(), nullptr, 0);
        });
        measure(verify, [&] {
            all_verified &= tovi::updates::verify_package(update, package).has_value();
        });
        double child_cpu = 0;
        // minisign's wall time runs from spawn to reap, and its CPU time comes from rusage.
        const auto t0 = Clock::now();
        all_verified &= run({"minisign", "-V", "-q", "-p", pub, "-m", package_path, "-x", sig},
                            &child_cpu) == 0;
        minisign.keep(std::chrono::duration<double>(Clock::now() - t0).count(), child_cpu);
    }
    // The folder is removed before the result is judged, so a failed verification leaves nothing
    // behind.
    fs::remove_all(dir);

    if (!all_verified) {
        std::fprintf(stderr, "verify_bench: a verification failed\n");
        return 1;
    }
    // This is the size in MiB for the throughput column. For example, 256 MiB verified in 0.5 s
    // shows 512 MiB/s.
    const double mb = static_cast<double>(size) / (1 << 20);
    std::printf("package: %zu MiB, best of %d rounds          wall ms   MiB/s    cpu ms\n", mib,
                rounds);
    const auto row = [&](const char* name, const Times& t) {
        std::printf("  %-36s %8.1f %7.1f %9.1f\n", name, t.wall * 1e3, mb / t.wall, t.cpu * 1e3);
    };
    row("BLAKE2b-512, libsodium (floor)", hash);
    row("verify_package", verify);
    row("minisign -V (same file)", minisign);
    // The throughput ratio is the inverse of the time ratio. A hash of 0.45 s against a verify of
    // 0.5 s gives 0.9, which just meets the target.
    std::printf(
        "ratio verify_package / raw BLAKE2b-512 throughput: wall %.3f, cpu %.3f "
        "(target >= 0.9)\n",
        hash.wall / verify.wall, hash.cpu / verify.cpu);
    // This ratio is above 1 when verify_package takes less time than minisign -V.
    std::printf(
        "ratio verify_package / minisign -V throughput:     wall %.3f, cpu %.3f "
        "(target > 1)\n",
        minisign.wall / verify.wall, minisign.cpu / verify.cpu);
    return 0;
}
