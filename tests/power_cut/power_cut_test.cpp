// power_cut_test [--verbose] INSTALL_DRIVER
//
// Cuts the power after real installs and looks at what the disk kept. In a
// private mount namespace, an ext4 image is mounted from a loop device; the
// driver program installs a bundle of a few hundred files on it, then the
// file system is shut down the way a power cut stops it (EXT4_IOC_SHUTDOWN,
// without flushing the journal: nothing more reaches the image), unmounted
// and mounted again. Every trial must find, at the bundle path, the
// complete previous bundle or the complete new one: each file with its
// exact content, none missing, none empty.
//
// The cut comes at several moments after the install returned: at once
// (when the app would relaunch), while the previous bundle is being removed
// in the background, and a few seconds later, when the journal has long
// committed the swap but file data may still be only in memory.
//
// Prints "power cut: T trials, C complete (O old, N new)". Exit status 0
// when every trial was complete, 1 otherwise, 77 when this machine does not
// allow the experiment (the reason is printed).

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "os/durable.h"
#include "os/process.h"
#include "os/remove_tree.h"
#include "support/files.h"
#include "support/temp_dir.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tovi::testing::read_file;
using tovi::testing::write_file;

namespace {

// From linux/ext4.h, which the C library headers do not carry.
constexpr unsigned long kExt4Shutdown = 0x8004587D;  // EXT4_IOC_SHUTDOWN
constexpr std::uint32_t kShutdownNoLogFlush = 2;     // EXT4_GOING_FLAGS_NOLOGFLUSH
constexpr int kSkip = 77;

bool verbose = false;
std::string trial_log;  // printed when a trial fails, or always with --verbose

void log_line(const std::string& line) {
    trial_log += line + "\n";
    if (verbose) std::fprintf(stderr, "%s\n", line.c_str());
}

int skip(const std::string& reason) {
    std::printf("power cut: skipped: %s\n", reason.c_str());
    return kSkip;
}

// A bundle: relative path -> "f" + content, "l" + link target, or "d".
using Tree = std::map<std::string, std::string>;

// A bundle laid out like a real one: the program and a few large libraries,
// some medium resources and many small files in nested folders. Both
// versions have the same paths with different sizes and contents, so an
// empty, shortened or mixed-up file shows.
Tree make_tree(char version) {
    std::mt19937 random(version == 'A' ? 1 : 2);
    auto bytes = [&](std::size_t size) {
        std::string out(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            out[i] = i % 4 == 3 ? 'x' : static_cast<char>(random());  // compresses a little
        out[0] = version;
        return out;
    };
    Tree tree;
    tree["tovi"] = "f" + bytes(3 * 1024 * 1024 + random() % 65536);
    tree["tovi-bundle.json"] = std::string("f{\"identifier\":\"ai.tovi.desktop\",\"version\":\"") +
                               (version == 'A' ? "1.0.0" : "2.0.0") +
                               "\",\"target\":\"linux-x86_64-app\"}";
    tree["lib"] = "d";
    for (int i = 0; i < 4; ++i)
        tree["lib/libpart" + std::to_string(i) + ".so"] =
            "f" + bytes(1024 * 1024 + random() % (1024 * 1024));
    tree["libtovi.so"] = "l" + std::string("lib/libpart0.so");
    const std::string rooms[] = {"icons", "locale", "web", "web/assets"};
    tree["share"] = "d";
    for (const std::string& room : rooms) tree["share/" + room] = "d";
    for (int i = 0; i < 320; ++i) {
        std::size_t size =
            i % 16 == 0 ? 64 * 1024 + random() % (192 * 1024) : 256 + random() % (24 * 1024);
        tree["share/" + rooms[i % 4] + "/r" + std::to_string(i)] = "f" + bytes(size);
    }
    return tree;
}

void write_tree(const Tree& tree, const fs::path& at) {
    fs::create_directories(at);
    for (const auto& [rel, what] : tree) {
        fs::path p = at / rel;
        if (what[0] == 'd') {
            fs::create_directories(p);
        } else if (what[0] == 'l') {
            fs::create_directories(p.parent_path());
            fs::create_symlink(what.substr(1), p);
        } else {
            write_file(p, std::string_view(what).substr(1));
        }
    }
    fs::permissions(at / "tovi", fs::perms(0755));
}

Tree read_tree(const fs::path& root) {
    Tree tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        std::string rel = it->path().lexically_relative(root).string();
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) {
            tree[rel] = "?";
        } else if (S_ISLNK(st.st_mode)) {
            tree[rel] = "l" + fs::read_symlink(it->path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            tree[rel] = "d";
        } else {
            tree[rel] = "f" + read_file(it->path());
        }
    }
    return tree;
}

std::string describe(const std::string& what) {
    if (what.empty()) return "missing";
    if (what[0] == 'f') return std::to_string(what.size() - 1) + "-byte file";
    if (what[0] == 'l') return "link to " + what.substr(1);
    return what == "d" ? "folder" : "unreadable";
}

// Entries of `expected` that `found` lacks or holds otherwise, and extra
// entries; the first of them is described in `first`.
int differences(const Tree& found, const Tree& expected, std::string& first) {
    int count = 0;
    auto note = [&](const std::string& rel, const std::string& seen, const std::string& want) {
        if (count++ == 0) first = rel + ": " + describe(seen) + ", expected " + describe(want);
    };
    for (const auto& [rel, what] : expected) {
        auto it = found.find(rel);
        std::string seen = it == found.end() ? "" : it->second;
        if (seen != what) note(rel, seen, what);
    }
    for (const auto& [rel, what] : found)
        if (!expected.count(rel)) note(rel, what, "");
    return count;
}

// 'A' or 'B' when `found` is that bundle exactly; otherwise '?' and `why`
// says how it differs from the closer of the two.
char which_bundle(const Tree& found, const Tree& a, const Tree& b, std::string& why) {
    std::string first_a, first_b;
    int diff_a = differences(found, a, first_a), diff_b = differences(found, b, first_b);
    if (diff_a == 0) return 'A';
    if (diff_b == 0) return 'B';
    bool nearer_a = diff_a <= diff_b;
    why = std::to_string(nearer_a ? diff_a : diff_b) + " entries differ from the " +
          (nearer_a ? "first" : "second") + " version, " + (nearer_a ? first_a : first_b);
    return '?';
}

std::optional<fs::path> find_tool(const std::string& name) {
    if (auto found = tovi::os::find_program(name)) return found;
    for (const char* dir : {"/usr/sbin", "/sbin"})
        if (::access((fs::path(dir) / name).c_str(), X_OK) == 0) return fs::path(dir) / name;
    return std::nullopt;
}

// Runs a command, its output and errors collected together.
struct Ran {
    bool ok = false;
    std::string output;
};
Ran run(const std::vector<std::string>& command) {
    std::vector<std::string> args{"-c", "\"$0\" \"$@\" 2>&1"};
    args.insert(args.end(), command.begin(), command.end());
    auto captured = tovi::os::run_and_capture("/bin/sh", args);
    if (!captured) return {false, captured.error().message};
    return {captured->status.success(), captured->output};
}

class Image {
  public:
    Image(fs::path image, fs::path mount_point, fs::path mount_program)
        : image_(std::move(image)), at_(std::move(mount_point)), mount_(std::move(mount_program)) {}

    // commit=1: the journal commits every second instead of every five, so
    // names reach the disk sooner while file data still waits for writeback
    // (half a minute): the window in which a missing sync shows, made wider.
    Ran mount() {
        return run({mount_.string(), "-o", "loop,commit=1", image_.string(), at_.string()});
    }

    // Unmounting waits for processes that still hold files on it (the
    // background removal, failing on the dead file system) to let go.
    bool unmount() {
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (::umount2(at_.c_str(), 0) != 0) {
            if (errno != EBUSY || Clock::now() > deadline) {
                log_line("umount: " + std::string(std::strerror(errno)));
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // The power cut: the file system stops, and what the journal had not
    // committed is lost.
    bool cut_power() {
        int fd = ::open(at_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        std::uint32_t flags = kShutdownNoLogFlush;
        int r = ::ioctl(fd, kExt4Shutdown, &flags);
        int err = errno;
        ::close(fd);
        if (r != 0) log_line("EXT4_IOC_SHUTDOWN: " + std::string(std::strerror(err)));
        return r == 0;
    }

    const fs::path& path() const { return at_; }

  private:
    fs::path image_, at_, mount_;
};

// Reaps every process left below us, the background removal among them (we
// are their subreaper), waiting at most `limit`.
bool reap_descendants(std::chrono::seconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid < 0 && errno == ECHILD) return true;
        if (pid > 0) continue;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs the driver with TMPDIR on the image; its standard output is returned
// (its standard error, and that of the removal it leaves behind, go to
// `errors`).
std::string install(const fs::path& driver, const std::string& version, const fs::path& bundle,
                    const fs::path& package, const fs::path& tmp, const fs::path& errors) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0) env_text.emplace_back(*e);
    env_text.push_back("TMPDIR=" + tmp.string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{driver.string(), "--version", version, bundle.string(),
                                  package.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    int err = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    if (err == 0) {
        char buf[512];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) output.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    } else {
        output = std::string("cannot start the driver: ") + std::strerror(err);
    }
    ::close(out[0]);
    return output;
}

// Waits until the background removal of the previous bundle has deleted
// something (at most `limit`). False when it was over before we looked.
bool wait_for_removal_under_way(const fs::path& tmp, std::chrono::milliseconds limit) {
    std::optional<fs::path> previous;
    for (auto& e : fs::directory_iterator(tmp))
        if (e.path().filename().string().rfind("tovi-unpack-", 0) == 0) previous = e.path();
    if (!previous) return false;
    int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return false;
    // Every folder of it: the removal goes depth first, and the first file
    // it deletes may be anywhere.
    int watched = 0;
    std::error_code ec;
    if (::inotify_add_watch(fd, previous->c_str(), IN_DELETE | IN_DELETE_SELF) >= 0) ++watched;
    for (auto it = fs::recursive_directory_iterator(*previous, ec); !ec && it != fs::end(it);
         it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec) &&
            ::inotify_add_watch(fd, it->path().c_str(), IN_DELETE | IN_DELETE_SELF) >= 0)
            ++watched;
    bool seen = false;
    if (watched > 0 && fs::exists(*previous)) {
        pollfd p{fd, POLLIN, 0};
        seen = ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
    }
    ::close(fd);
    return seen;
}

void clear_working_folders(const fs::path& tmp) {
    for (auto& e : fs::directory_iterator(tmp))
        if (auto removed = tovi::os::remove_tree(e.path()); !removed)
            log_line("clean-up: " + removed.error());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--verbose") {
        verbose = true;
        args.erase(args.begin());
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: power_cut_test [--verbose] INSTALL_DRIVER\n");
        return 2;
    }
    const fs::path driver = fs::absolute(args[0]);

    if (::geteuid() != 0) return skip("needs root, for a loop device and mounts");
    auto mkfs = find_tool("mkfs.ext4");
    if (!mkfs) return skip("mkfs.ext4 (e2fsprogs) is not installed");
    auto mount_program = find_tool("mount");
    if (!mount_program) return skip("mount is not installed");
    // Our own mount table, so nothing we mount is seen outside this test.
    if (::unshare(CLONE_NEWNS) != 0)
        return skip(std::string("a private mount namespace is not allowed here: ") +
                    std::strerror(errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return skip(std::string("cannot make the mount namespace private: ") +
                    std::strerror(errno));
    // The background removal outlives the driver; as its subreaper we can
    // wait for it before unmounting.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    tovi::testing::TempDir base("tovi-power-cut-");
    const fs::path img = base.path() / "disk.img", mnt = base.path() / "mnt";
    fs::create_directories(mnt);
    {
        int fd = ::open(img.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        bool sized = fd >= 0 && ::ftruncate(fd, 256 * 1024 * 1024) == 0;
        if (fd >= 0) ::close(fd);
        if (!sized) return skip("cannot make a disk image in " + base.path().string());
    }
    if (auto made = run({mkfs->string(), "-F", "-q", img.string()}); !made.ok)
        return skip("mkfs.ext4 failed: " + made.output);
    Image image(img, mnt, *mount_program);
    if (auto mounted = image.mount(); !mounted.ok)
        return skip("cannot mount an ext4 image from a loop device here: " + mounted.output);

    const Tree tree[2] = {make_tree('A'), make_tree('B')};
    const std::string version[2] = {"1.0.0", "2.0.0"};
    fs::path package[2];
    for (int v = 0; v < 2; ++v) {
        fs::path src = base.path() / ("src-" + std::to_string(v)) / "Tovi";
        write_tree(tree[v], src);
        package[v] = base.path() / ("package-" + std::to_string(v) + ".tar.gz");
        if (!run({"tar", "-czf", package[v].string(), "-C", src.parent_path().string(), "Tovi"})
                 .ok) {
            std::fprintf(stderr, "tar -czf failed\n");
            return 1;
        }
    }
    const fs::path errors = base.path() / "driver-errors.log";
    const fs::path bundle = mnt / "apps" / "Tovi", tmp = mnt / "tmp";

    // The previous bundle, safely on disk before the first trial.
    auto lay_down_old = [&] {
        write_tree(tree[0], bundle);
        fs::create_directories(tmp);
        (void)tovi::os::sync_file_system(mnt);
    };
    lay_down_old();
    int current = 0;

    enum class Moment { at_return, during_removal, after_1s, after_3s, after_6s };
    const Moment moments[] = {Moment::at_return,      Moment::during_removal, Moment::after_1s,
                              Moment::after_3s,       Moment::after_6s,       Moment::at_return,
                              Moment::during_removal, Moment::after_1s,       Moment::after_3s,
                              Moment::after_6s};
    const char* names[] = {"at return", "during removal", "after 1 s", "after 3 s", "after 6 s"};
    int trials = 0, complete = 0, kept_old = 0, got_new = 0;
    bool failed = false;
    for (Moment moment : moments) {
        ++trials;
        const int target = 1 - current;
        std::string out = install(driver, version[target], bundle, package[target], tmp, errors);
        if (out != "installed\n") {
            log_line("trial " + std::to_string(trials) + ": the install failed: " + out);
            failed = true;
            break;
        }
        std::string when = names[static_cast<int>(moment)];
        switch (moment) {
            case Moment::at_return:
                break;
            case Moment::during_removal:
                if (!wait_for_removal_under_way(tmp, std::chrono::milliseconds(5000)))
                    when += " (it was over before we looked)";
                break;
            // The moment of the cut is what the trial is about: these are
            // not waits for something to happen.
            case Moment::after_1s:
                std::this_thread::sleep_for(std::chrono::seconds(1));
                break;
            case Moment::after_3s:
                std::this_thread::sleep_for(std::chrono::seconds(3));
                break;
            case Moment::after_6s:
                std::this_thread::sleep_for(std::chrono::seconds(6));
                break;
        }
        if (!image.cut_power()) {
            if (trials == 1) {
                reap_descendants(std::chrono::seconds(30));
                image.unmount();
                return skip("EXT4_IOC_SHUTDOWN is not supported by this kernel");
            }
            failed = true;
            break;
        }
        if (!reap_descendants(std::chrono::seconds(30))) {
            log_line("processes left by the install did not end");
            failed = true;
            break;
        }
        if (!image.unmount()) {
            failed = true;
            break;
        }
        if (auto again = image.mount(); !again.ok) {
            log_line("mounting again failed: " + again.output);
            failed = true;
            break;
        }
        std::string why;
        char found = which_bundle(read_tree(bundle), tree[0], tree[1], why);
        if (found == '?') {
            log_line("trial " + std::to_string(trials) + ", cut " + when +
                     ": incomplete bundle: " + why);
            std::error_code ec;
            fs::remove_all(bundle, ec);
            lay_down_old();
            current = 0;
        } else {
            ++complete;
            int index = found - 'A';
            (index == current ? kept_old : got_new)++;
            log_line("trial " + std::to_string(trials) + ", cut " + when + ": " +
                     (index == current ? "old" : "new") + " bundle complete");
            current = index;
        }
        clear_working_folders(tmp);
        (void)tovi::os::sync_file_system(mnt);
    }
    image.unmount();
    std::printf("power cut: %d trials, %d complete (%d old, %d new)\n", trials, complete, kept_old,
                got_new);
    if (failed || complete != trials) {
        if (!verbose) std::fprintf(stderr, "%s", trial_log.c_str());
        std::string driver_errors = read_file(errors);
        if (!driver_errors.empty())
            std::fprintf(stderr, "driver's standard error:\n%s", driver_errors.c_str());
        return 1;
    }
    return 0;
}
