// Peak resident memory of download_package for a 256 MiB package served from
// loopback, against the package size itself (the bytes must be held once)
// and against a plain growing buffer fed by the same HTTP client.
//
// Target: peak <= package size + 32 MiB. The peak is the whole process's
// (VmHWM, reset before each run through /proc/self/clear_refs), so the
// program's own baseline counts against the headroom.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "release_server.h"
#include "support/minisign.h"
#include "updates/release/download.h"

namespace {

// Block unit for the generated package and for the MiB conversions, 1,048,576 bytes.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Finds the line that starts with the field name and a colon and parses the number after it, which
// the kernel gives in kB. For "VmHWM:   262400 kB" it returns 262400. It returns 0 when the file
// cannot be read or has no such field.
std::uint64_t status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
    }
    return 0;
}

// Writing 5 to clear_refs resets VmHWM, the peak resident size, to the current size. The stream's
// state after the flush says whether the kernel took the write, so false means the peak cannot be
// reset.
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// Fills each MiB block with xorshift output and writes whole blocks, so the file holds varied
// words rather than zeros and its size is rounded up to a MiB. main only passes multiples of kMiB.
void write_package(const std::filesystem::path& file, std::uint64_t size) {
    std::ofstream out(file, std::ios::binary);
    std::vector<std::uint64_t> block(kMiB / 8);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t written = 0; written < size; written += kMiB) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        out.write(reinterpret_cast<const char*>(block.data()), kMiB);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using tovi::testing::MinisignSigner;
    using tovi::testing::ReleaseServer;
    // An argument that is not a number parses as 0 MiB, which gives an empty package.
    const std::uint64_t size_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const std::uint64_t size = size_mib * kMiB;
    // A missing server or signer counts as a skip with status 0, not as a failure.
    if (auto reason = ReleaseServer::unavailable()) {
        std::printf("skipped: %s\n", reason->c_str());
        return 0;
    }
    if (auto reason = MinisignSigner::unavailable()) {
        std::printf("skipped: %s\n", reason->c_str());
        return 0;
    }

    ReleaseServer server;
    MinisignSigner signer;
    const auto file = server.dir() / "package.tar.gz";
    write_package(file, size);
    server.route("/package", {{"body_file", file.string()}});

    tovi::updates::AvailableUpdate update;
    update.version = "0.9.0";
    update.current_version = "0.8.0";
    update.package_url = *tovi::url::parse(server.url("/package"));
    update.signature = signer.sign_file(file, "timestamp:0\tfile:package.tar.gz\tversion:0.9.0");
    update.transfer.insecure_transport = true;
    update.verification.pubkey = signer.pubkey_base64();

    // Peer: the same client appending into a buffer that grows by itself.
    if (!reset_peak()) {
        std::printf("cannot reset the peak (/proc/self/clear_refs)\n");
        return 1;
    }
    const std::uint64_t peer_base = status_kib("VmHWM");
    std::uint64_t peer_peak = 0;
    {
        // The buffer is scoped so that it is freed before the next reset_peak. Otherwise its pages
        // could stay resident and raise the baseline and the peak of download_package.
        std::vector<std::uint8_t> grown;
        tovi::net::ResponseHandler handler;
        handler.on_chunk = [&grown](std::span<const std::uint8_t> c) {
            grown.insert(grown.end(), c.begin(), c.end());
            return true;
        };
        auto outcome = tovi::net::get(server.url("/package"), {}, handler);
        if (outcome.error || grown.size() != size) {
            std::printf("peer download failed\n");
            return 1;
        }
        // Read while the grown buffer is still alive, so this peak includes the whole body and any
        // copies made when the buffer reallocated.
        peer_peak = status_kib("VmHWM");
    }

    // Its result is not checked again, because the first reset already showed that clear_refs can
    // be written.
    reset_peak();
    const std::uint64_t base = status_kib("VmHWM");
    auto bytes = tovi::updates::download_package(update);
    const std::uint64_t peak = status_kib("VmHWM");
    if (!bytes || bytes->size() != size) {
        std::printf("download failed: %s\n", bytes ? "wrong size" : bytes.error().message.c_str());
        return 1;
    }

    // size is a whole number of MiB, so this division is exact. For 256 MiB it gives 262144 KiB
    // and a limit of 262144 + 32768 = 294912 KiB, which is 288 MiB.
    const double package_kib = static_cast<double>(size / 1024);
    const double limit_kib = package_kib + 32.0 * 1024;
    std::printf("package                       %8.1f MiB\n", package_kib / 1024);
    std::printf("download_package (verified)   peak %8.1f MiB (before %6.1f)  ratio %.3f\n",
                peak / 1024.0, base / 1024.0, peak / package_kib);
    std::printf("peer: growing buffer          peak %8.1f MiB (before %6.1f)  ratio %.3f\n",
                peer_peak / 1024.0, peer_base / 1024.0, peer_peak / package_kib);
    std::printf("target: peak <= package + 32 MiB = %.1f MiB (ratio %.3f): %s\n", limit_kib / 1024,
                limit_kib / package_kib, peak <= limit_kib ? "met" : "NOT met");
    // Exit 2 marks a missed target, apart from 1 for a failed run and 0 for a met target or a
    // skip.
    return peak <= limit_kib ? 0 : 2;
}
