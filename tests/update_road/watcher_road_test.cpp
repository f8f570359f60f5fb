// The watcher's cycle against a real release server: HTTPS on loopback with
// a throw-away certificate, releases packed and signed by the release
// tooling with a key made for this run, the real check, download and
// verification.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/required.h"
#include "updates/release/check.h"
#include "updates/release/download.h"
#include "updates/watcher/watcher.h"

// Handed to posix_spawnp so that the server child runs with the same environment as the test.
extern char** environ;

namespace tovi::updates {
namespace {

namespace fs = std::filesystem;

// Runs the string through the shell, so callers may use redirections and &&. The result is a raw
// status, so callers compare it only with zero, which means the command exited successfully.
int run(const std::string& command) {
    return std::system(command.c_str());
}

using tovi::testing::read_file;
using tovi::testing::write_file;

// Splits the text with getline, so a trailing newline adds no empty last element: a log holding
// two requests, each ending in a newline, gives two entries.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// The release server as a child process; stopped with the fixture.
class ReleaseServer {
  public:
    // Spawns the server with its stdout on a pipe, then blocks until the server prints its first
    // line, which must read "PORT <n>". The server picks the port and the test learns it from that
    // line. Returns false if the pipe, the spawn or that first line fails.
    bool start(const fs::path& dir, const fs::path& cert, const fs::path& key,
               const fs::path& log) {
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout becomes the pipe's write end. The read end is closed in the child, so
        // only the parent reads from it.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {"python3", TOVI_RELEASE_SERVER, "--dir", dir.string(),
                                         "--cert",  cert.string(),       "--key", key.string(),
                                         "--log",   log.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its own write end at once. If the child exits without printing, fgets
        // then sees end of file instead of waiting forever.
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            return false;
        }
        FILE* f = fdopen(out[0], "r");
        // Sixty-four bytes hold "PORT" and any port number, and the zero fill keeps the buffer
        // terminated.
        char line[64] = {};
        bool ok = fgets(line, sizeof line, f) && std::sscanf(line, "PORT %d", &port_) == 1;
        // fclose also closes out[0], the descriptor that fdopen took over.
        fclose(f);
        return ok;
    }
    // SIGTERM followed by waitpid stops and reaps the child, so no listening server outlives the
    // fixture. This is skipped while pid_ still holds its initial -1.
    ~ReleaseServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Each test gets a fresh temporary root holding a key pair, a TLS certificate, the bundle that
// publish packs, the releases folder the server serves, and the server's request log. The tests
// read that log in pieces through requests(), and context() and steps() build the real check and
// download pointed at this server.
class WatcherRoad : public ::testing::Test {
  protected:
    // The optional is empty when both tools are found, and otherwise carries the reason that is
    // handed to TOVI_REQUIRE.
    void SetUp() override {
        TOVI_REQUIRE(run("command -v minisign >/dev/null && command -v openssl >/dev/null") == 0
                         ? std::nullopt
                         : std::optional<std::string>("minisign and openssl are needed to make a "
                                                      "key and a certificate"));
        // mkdtemp replaces XXXXXX in place, so tmpl afterwards holds the name of the created
        // directory.
        char tmpl[] = "/tmp/tovi-watcher-road-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        fs::create_directories(root_ / "releases");
        fs::create_directories(root_ / "bundle");
        write_file(root_ / "bundle" / "tovi", "#!/bin/sh\necho new\n");
        // Adds owner read, write and execute permission so that the bundle's program can run as a
        // script.
        fs::permissions(root_ / "bundle" / "tovi", fs::perms::owner_all, fs::perm_options::add);
        const std::string r = root_.string();
        // -W makes a key without a password, so signing needs no prompt. The secret key signs each
        // release, and the public key is what verification is given.
        ASSERT_EQ(run("minisign -G -W -p " + r + "/key.pub -s " + r + "/key.sec >/dev/null"), 0);
        // A one-day, self-signed P-256 certificate for 127.0.0.1. The client accepts it only
        // because context() sets accept_invalid_certs.
        ASSERT_EQ(run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                      "-nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                      r + "/tls.key -out " + r + "/tls.crt 2>/dev/null"),
                  0);
        // The whole key.pub file, base64-encoded on a single line (-w0), is the form of the key
        // passed to both the publishing tool and the check.
        pubkey_ = base64_of(root_ / "key.pub");
        ASSERT_TRUE(server_.start(root_ / "releases", root_ / "tls.crt", root_ / "tls.key",
                                  root_ / "requests.log"));
        base_url_ = "https://127.0.0.1:" + std::to_string(server_.port());
    }

    // root_ stays empty when SetUp stopped before mkdtemp succeeded, and then nothing is removed.
    void TearDown() override {
        if (!root_.empty()) fs::remove_all(root_);
    }

    // Collects the command's entire stdout in 512-byte chunks until fread returns 0.
    static std::string base64_of(const fs::path& p) {
        std::string cmd = "base64 -w0 '" + p.string() + "'";
        FILE* f = popen(cmd.c_str(), "r");
        std::string out;
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
        pclose(f);
        return out;
    }

    // Publishes `version` with the release tooling into the served folder.
    void publish(const std::string& version) {
        // Rewrites the bundle's metadata and program for this version before the publishing tool
        // runs. The tool then packs, signs and writes the package and manifest for exactly that
        // version into releases/. A nonzero exit fails the test.
        const std::string r = root_.string();
        write_file(root_ / "bundle" / "tovi-bundle.json",
                   R"({"identifier":"ai.tovi.desktop","version":")" + version +
                       R"(","target":"linux-x86_64-app"})");
        // Publishing asks the program for its version, as a real one answers.
        write_file(root_ / "bundle" / "tovi", "#!/bin/sh\n[ \"$1\" = --version ] && echo 'Tovi " +
                                                  version + "' && exit 0\necho new\n");
        ASSERT_EQ(
            run(std::string("python3 ") + TOVI_PUBLISH + " --bundle " + r + "/bundle --version " +
                version + " --out " + r + "/releases --base-url " + base_url_ + " --key " + r +
                "/key.sec --pubkey " + pubkey_ + " --verifier " + TOVI_VERIFY + " >/dev/null"),
            0);
    }

    // Flips one byte of a published package, after its signature was made.
    void tamper(const std::string& version) {
        // The name matches the one that package_request expects. Flipping the lowest bit of the
        // middle byte keeps the size but breaks the signature: in a 1000-byte package, byte 500
        // changes.
        fs::path p = root_ / "releases" / ("tovi-" + version + "-linux-x86_64-app.tar.gz");
        std::string bytes = read_file(p);
        bytes[bytes.size() / 2] ^= 0x01;
        write_file(p, bytes);
    }

    void serve_running_version() {
        // The manifest names 0.8.0, the running version in context(), so the check finds nothing
        // newer. Its URL and signature are therefore never used, and the first CycleTable step
        // expects only the manifest request.
        write_file(root_ / "releases" / "latest.json",
                   R"({"version":"0.8.0","platforms":{"linux-x86_64-app":{"url":")" + base_url_ +
                       R"(/none.tar.gz","signature":"x"}}})");
    }

    // Requests since the last call, e.g. {"GET /latest.json", ...}.
    std::vector<std::string> requests() {
        auto all = lines(read_file(root_ / "requests.log"));
        std::vector<std::string> fresh(all.begin() + std::min(seen_, all.size()), all.end());
        seen_ = all.size();
        return fresh;
    }

    // The running version 0.8.0 is below every release these tests publish. accept_invalid_certs
    // lets the client take the self-signed certificate.
    CheckContext context() {
        CheckContext c;
        auto endpoint = url::parse(base_url_ + "/latest.json");
        c.settings.endpoints = {*endpoint};
        c.settings.transfer.accept_invalid_certs = true;
        c.settings.verification.pubkey = pubkey_;
        c.running_version = *parse_version("0.8.0");
        c.executable = root_ / "installed" / "tovi";
        return c;
    }

    // Shared by the watcher's thread, which appends each announcement under m and notifies cv, and
    // the test thread, which waits on cv.
    struct Recorded {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> events;
    };

    // The check lambda holds its own copy of the context, so it stays valid after steps returns.
    // The emit lambda holds rec by reference, so rec must outlive every cycle run with these
    // steps.
    WatcherSteps steps(Recorded& rec) {
        CheckContext c = context();
        return WatcherSteps{
            [c] { return check_for_update(c); },
            [](const AvailableUpdate& u) { return download_package(u); },
            [&rec](const ShellUpdateReady& e) {
                std::lock_guard lock(rec.m);
                rec.events.push_back(to_json(e));
                rec.cv.notify_all();
            },
        };
    }

    fs::path root_;
    ReleaseServer server_;
    std::string base_url_;
    std::string pubkey_;
    std::size_t seen_ = 0;
};

std::string package_request(const std::string& version) {
    return "GET /tovi-" + version + "-linux-x86_64-app.tar.gz";
}

TEST_F(WatcherRoad, SameReleaseTwiceIsDownloadedOnceAndAnnouncedEachCycle) {
    publish("0.9.0");
    fs::create_directories(root_ / "installed");
    PendingUpdate pending;
    Recorded rec;
    {
        // Destroying the watcher at the end of this block stops it before the events and the
        // request log are read.
        UpdateWatcher watcher(pending, steps(rec), std::chrono::milliseconds(200));
        std::unique_lock lock(rec.m);
        ASSERT_TRUE(
            rec.cv.wait_for(lock, std::chrono::seconds(60), [&] { return rec.events.size() >= 2; }))
            << "events: " << rec.events.size();
    }
    for (const auto& e : rec.events) EXPECT_EQ(e, R"({"version":"0.9.0"})");
    auto seen = requests();
    // There is exactly one package request even though at least two cycles announced, because
    // later cycles find 0.9.0 already waiting and only announce it.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), package_request("0.9.0")), 1);
    EXPECT_GE(std::count(seen.begin(), seen.end(), "GET /latest.json"), 2);
    EXPECT_EQ(waiting_version(pending), "0.9.0");
}

// Runs one cycle at a time on the test thread, with no watcher. After each step it checks the
// events, the server requests and the waiting slot.
TEST_F(WatcherRoad, CycleTable) {
    fs::create_directories(root_ / "installed");
    PendingUpdate pending;
    Recorded rec;
    const WatcherSteps s = steps(rec);
    // Returns and clears the events of this one cycle, so each step sees only its own events.
    auto cycle = [&] {
        run_update_cycle(pending, s);
        std::lock_guard lock(rec.m);
        auto events = rec.events;
        rec.events.clear();
        return events;
    };
    using V = std::vector<std::string>;
    const std::string ready090 = R"({"version":"0.9.0"})";
    const std::string ready091 = R"({"version":"0.9.1"})";

    // Nothing newer than the running version: nothing happens.
    serve_running_version();
    EXPECT_EQ(cycle(), V{});
    EXPECT_EQ(requests(), V{"GET /latest.json"});
    EXPECT_EQ(waiting_version(pending), std::nullopt);

    // A newer release is downloaded, verified, stored, announced.
    publish("0.9.0");
    EXPECT_EQ(cycle(), V{ready090});
    EXPECT_EQ(requests(), (V{"GET /latest.json", package_request("0.9.0")}));
    EXPECT_EQ(waiting_version(pending), "0.9.0");

    // A newer one whose package was altered after signing: downloaded,
    // refused, nothing stored or announced; the waiting one stays.
    publish("0.9.1");
    tamper("0.9.1");
    EXPECT_EQ(cycle(), V{});
    // The altered package is still requested, because the alteration is found only after the
    // download.
    EXPECT_EQ(requests(), (V{"GET /latest.json", package_request("0.9.1")}));
    EXPECT_EQ(waiting_version(pending), "0.9.0");

    // Published again properly: it replaces the waiting one.
    publish("0.9.1");
    EXPECT_EQ(cycle(), V{ready091});
    EXPECT_EQ(waiting_version(pending), "0.9.1");
    // Discards this step's requests so that the next check starts from here.
    requests();

    // A package that is gone (404): the slot keeps what it had.
    fs::remove(root_ / "releases" / "tovi-0.9.1-linux-x86_64-app.tar.gz");
    // The package file is already gone, so this cycle's download fails with a 404 and nothing
    // refills the emptied slot.
    ASSERT_TRUE(pending.take().has_value());  // as a failed install_update leaves it
    EXPECT_EQ(cycle(), V{});
    EXPECT_EQ(waiting_version(pending), std::nullopt);
    requests();

    // After the failed install emptied the slot, the next cycle downloads
    // the same release again and announces it again.
    publish("0.9.1");
    // Same version as before, yet it is downloaded again because the slot is now empty.
    EXPECT_EQ(cycle(), V{ready091});
    EXPECT_EQ(requests(), (V{"GET /latest.json", package_request("0.9.1")}));
    EXPECT_EQ(waiting_version(pending), "0.9.1");

    // The manifest goes back to the running version: the waiting update
    // stays, and nothing is announced.
    serve_running_version();
    // No package request is expected to change the slot: the check finds nothing newer than 0.8.0.
    EXPECT_EQ(cycle(), V{});
    EXPECT_EQ(waiting_version(pending), "0.9.1");

    // The server is gone: still nothing changes.
    fs::remove(root_ / "releases" / "latest.json");
    // Without latest.json the check fails, and the waiting 0.9.1 is kept.
    EXPECT_EQ(cycle(), V{});
    EXPECT_EQ(waiting_version(pending), "0.9.1");
}

}  // namespace
}  // namespace tovi::updates
