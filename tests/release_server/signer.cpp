/*
 * Test helpers that make real minisign signatures by running the minisign program. A
 * MinisignSigner creates a password-less key pair in its own temporary folder when constructed,
 * then signs bytes or files with that key and returns base64 of the files minisign wrote.
 * run_quietly starts the tool with its standard streams on the null device, read_file loads the
 * results, and base64_encode turns them into text. sign writes the bytes to package.bin and hands
 * off to sign_file, which always writes to package.minisig, so each call replaces the previous
 * signature file.
 */
#include "signer.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tovi::testing {

// Standard base64 with '=' padding: each three input bytes become four characters. For example "f"
// (0x66) gives n = 0x660000, whose first two 6-bit groups are 25 and 32, so the result is "Zg==".
std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Only whole groups of three are read here; the condition is written as i + 2 < size so that
    // empty input skips the loop.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // rest is 1 or 2. One leftover byte gives two characters and "==", two bytes give three
    // characters and a single "=".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The argument strings live in argv_text until this function returns, so the char pointers in argv
// stay valid. Both vectors are built before fork, so the child only calls open, dup2, execv and
// _exit.
bool run_quietly(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        // This is reached only if execv fails. The nonzero status makes the parent return false,
        // and _exit skips the exit handlers that the child inherited.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    // A program killed by a signal also counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<std::string> MinisignSigner::unavailable() {
    if (!find_on_path("minisign")) return "minisign is not on PATH";
    return std::nullopt;
}

// -W makes a key without a password, and -f lets minisign overwrite key files. A missing tool or a
// failed run throws, so a constructed signer always has both key files.
MinisignSigner::MinisignSigner() {
    const auto minisign = find_on_path("minisign");
    if (!minisign) throw std::runtime_error("minisign is not on PATH");
    if (!run_quietly(*minisign, {"-G", "-W", "-f", "-p", (dir_.path() / "key.pub").string(), "-s",
                                 (dir_.path() / "key.sec").string()})) {
        throw std::runtime_error("minisign -G failed");
    }
}

std::string MinisignSigner::pubkey_base64() const {
    return base64_encode(read_file(dir_.path() / "key.pub"));
}

// minisign is looked up again on each call. If it is missing or the run fails, this throws instead
// of returning a stale signature.
std::string MinisignSigner::sign_file(const std::filesystem::path& file,
                                      const std::string& trusted_comment) const {
    const auto minisign = find_on_path("minisign");
    const auto sig = dir_.path() / "package.minisig";
    if (!minisign ||
        !run_quietly(*minisign, {"-S", "-s", (dir_.path() / "key.sec").string(), "-m",
                                 file.string(), "-x", sig.string(), "-t", trusted_comment})) {
        throw std::runtime_error("minisign -S failed");
    }
    return base64_encode(read_file(sig));
}

std::string MinisignSigner::sign(std::span<const std::uint8_t> bytes,
                                 const std::string& trusted_comment) const {
    const auto file = dir_.path() / "package.bin";
    {
        // The inner scope closes the stream so that the bytes are flushed before minisign reads
        // the file.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    return sign_file(file, trusted_comment);
}

}  // namespace tovi::testing
