#pragma once
// Folders, bundles and packages for the installation tests: real files, real
// gzip tar archives made by `tar`, and hostile ones written entry by entry.

#include <archive.h>
#include <archive_entry.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/process.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace install_test {

namespace fs = std::filesystem;

using tovi::testing::read_bytes;
using tovi::testing::read_file;
using tovi::testing::TempDir;
using tovi::testing::write_file;

// Waits until `condition` holds, at most `limit` (a bound on a wait for
// something another process does, not a measurement).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs `work` as the subreaper of what it starts, then waits for every
// process it left behind: a detached removal is adopted by this process
// and its end is waited for, not guessed. The number of processes it left.
inline int reap_what_is_left(const std::function<void()>& work) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    work();
    int left = 0;
    while (::waitpid(-1, nullptr, 0) > 0) ++left;
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    return left;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Bytes that gzip cannot shrink (a fixed xorshift sequence).
inline std::string incompressible(std::size_t n, std::uint32_t seed = 2463534242u) {
    std::string out(n, '\0');
    std::uint32_t x = seed;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

// The bundle manifest that makes a folder an install of the app.
inline std::string bundle_manifest_text(const std::string& version,
                                        const std::string& identifier = "ai.tovi.desktop") {
    return R"({"identifier":")" + identifier + R"(","version":")" + version +
           R"(","target":"linux-x86_64-app"})";
}
inline void write_bundle_manifest(const fs::path& bundle, const std::string& version,
                                  const std::string& identifier = "ai.tovi.desktop") {
    write_file(bundle / "tovi-bundle.json", bundle_manifest_text(version, identifier));
}

// A small bundle: its manifest, an executable, a data file, a nested
// folder, a symlink.
inline void make_bundle(const fs::path& at, const std::string& version) {
    write_bundle_manifest(at, version);
    write_file(at / "tovi", "#!/bin/sh\necho " + version + "\n");
    fs::permissions(at / "tovi", fs::perms(0755));
    write_file(at / "version", version);
    write_file(at / "lib" / "data.txt", "data of " + version);
    fs::permissions(at / "lib" / "data.txt", fs::perms(0640));
    fs::create_symlink("lib/data.txt", at / "data-link");
}

// Every entry below `root`: relative path -> "d", "l:<target>" or
// "f<mode>:<content>".
inline std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = e.path().lexically_relative(root).string();
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        if (S_ISLNK(st.st_mode))
            out[rel] = "l:" + fs::read_symlink(e.path()).string();
        else if (S_ISDIR(st.st_mode))
            out[rel] = "d";
        else
            out[rel] = "f" + std::to_string(st.st_mode & 07777) + ":" + read_file(e.path());
    }
    return out;
}

// `tar -czf` of `folder`, its entries under the folder's own name.
inline std::vector<std::uint8_t> tar_package(const fs::path& folder, const fs::path& out) {
    auto status = tovi::os::run_and_wait(
        "tar",
        {"-czf", out.string(), "-C", folder.parent_path().string(), folder.filename().string()});
    if (!status || !status->success()) return {};
    return read_bytes(out);
}

// A hand-written gzip tar archive, for entries `tar` would not make.
class HandArchive {
  public:
    HandArchive() {
        a_ = archive_write_new();
        archive_write_add_filter_gzip(a_);
        archive_write_set_format_pax_restricted(a_);
        archive_write_open(a_, this, nullptr, &HandArchive::append, nullptr);
    }
    ~HandArchive() {
        if (a_) archive_write_free(a_);
    }
    HandArchive& folder(const std::string& path, int mode = 0755) {
        return add(path, AE_IFDIR, mode, "", nullptr);
    }
    HandArchive& file(const std::string& path, const std::string& content, int mode = 0644) {
        return add(path, AE_IFREG, mode, content, nullptr);
    }
    HandArchive& symlink(const std::string& path, const std::string& target) {
        return add(path, AE_IFLNK, 0777, "", target.c_str());
    }
    HandArchive& fifo(const std::string& path) { return add(path, AE_IFIFO, 0644, "", nullptr); }
    std::vector<std::uint8_t> bytes() {
        archive_write_close(a_);
        archive_write_free(a_);
        a_ = nullptr;
        return out_;
    }

  private:
    static la_ssize_t append(archive*, void* self, const void* data, size_t n) {
        auto* me = static_cast<HandArchive*>(self);
        const auto* p = static_cast<const std::uint8_t*>(data);
        me->out_.insert(me->out_.end(), p, p + n);
        return static_cast<la_ssize_t>(n);
    }
    HandArchive& add(const std::string& path, mode_t type, int mode, const std::string& content,
                     const char* link) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, path.c_str());
        archive_entry_set_filetype(e, type);
        archive_entry_set_perm(e, mode);
        archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
        if (link) archive_entry_set_symlink(e, link);
        archive_write_header(a_, e);
        if (!content.empty()) archive_write_data(a_, content.data(), content.size());
        archive_entry_free(e);
        return *this;
    }
    archive* a_ = nullptr;
    std::vector<std::uint8_t> out_;
};

// Names of the installation's working folders left in `dir`.
inline std::vector<std::string> working_folders_in(const fs::path& dir) {
    std::vector<std::string> found;
    for (auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.rfind("tovi-backup-", 0) == 0 || name.rfind("tovi-unpack-", 0) == 0)
            found.push_back(name);
    }
    return found;
}

// Whether the working folders left in `dir` are all gone within `limit`. The
// previous bundle is removed by a process of its own, which may still be at
// it when the install returns.
inline bool working_folders_gone(const fs::path& dir,
                                 std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!working_folders_in(dir).empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace install_test
