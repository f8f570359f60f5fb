/*
 * Test helpers that drive the real minisign program. run_program starts a program with
 * posix_spawn, its streams on the null device, and returns its exit status. find_on_path locates
 * the program, and MinisignCli builds the -G, -S and -V command lines on top of these. Its methods
 * dereference program_, so callers must check available() first. TempDir gives each test a folder
 * from mkdtemp and removes it on destruction.
 */
#include "minisign_cli.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <sodium.h>

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace tovi::test {

int run_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // posix_spawn takes non-const pointers but does not change the strings. argv[0] must be a
    // path, because posix_spawn does not search PATH.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    // waitpid is called again until it reports the child.
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A program killed by a signal maps to 128 plus the signal number, so SIGKILL (9) gives 137.
    // Either way the result is nonzero.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Falls back to "/usr/bin:/bin" when PATH is unset and skips empty entries. The first directory
// with an executable of that name wins.
std::optional<std::filesystem::path> find_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        const auto candidate = std::filesystem::path(dir) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string base64(std::string_view bytes) {
    // The encoded length counts a terminating NUL: one input byte gives 5, that is "Zg==" plus
    // NUL, which the resize below drops.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

MinisignCli::MinisignCli() : program_(find_on_path("minisign")) {}

// The key files are <name>.pub and <name>.key. -W means no password and -f overwrites existing
// files.
KeyPair MinisignCli::generate_key(const std::filesystem::path& dir, const std::string& name) const {
    KeyPair key{dir / (name + ".pub"), dir / (name + ".key")};
    const int rc = run_program({program_->string(), "-G", "-W", "-f", "-p", key.public_key.string(),
                                "-s", key.secret_key.string()});
    if (rc != 0) throw std::runtime_error("minisign -G failed");
    return key;
}

void MinisignCli::sign(const KeyPair& key, const std::filesystem::path& file,
                       const std::filesystem::path& signature, const std::string& trusted_comment,
                       bool legacy) const {
    std::vector<std::string> argv = {program_->string(),
                                     "-S",
                                     "-s",
                                     key.secret_key.string(),
                                     "-m",
                                     file.string(),
                                     "-x",
                                     signature.string(),
                                     "-t",
                                     trusted_comment};
    // -l asks minisign for the legacy, non-prehashed signature.
    if (legacy) argv.push_back("-l");
    if (run_program(argv) != 0) throw std::runtime_error("minisign -S failed");
}

bool MinisignCli::verify(const KeyPair& key, const std::filesystem::path& file,
                         const std::filesystem::path& signature) const {
    // -q silences output. Any nonzero exit counts as a rejection.
    return run_program({program_->string(), "-V", "-q", "-p", key.public_key.string(), "-m",
                        file.string(), "-x", signature.string()}) == 0;
}

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable buffer.
    std::string templ = (std::filesystem::temp_directory_path() / "tovi-sig-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace tovi::test
