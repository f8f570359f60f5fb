/*
 * Runs a scripted Python server as a child process and deals with it only through files in a
 * private folder: routes.json holds the answers to give, the constructor waits until a port number
 * appears in "port", and requests() reads requests.jsonl one JSON object per line. The destructor
 * stops the child with SIGTERM and reaps it.
 */
#include "release_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tovi::testing {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    // Different lengths never match; equal lengths are compared byte by byte, each lowered through
    // unsigned char so bytes above 127 are valid tolower input.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Requests to loopback must not wander off to a proxy from the environment.
void keep_loopback_direct() {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(name);
    }
    setenv("no_proxy", "127.0.0.1,localhost", 1);
}

}  // namespace

std::optional<std::string> ReleaseServer::unavailable(Tls tls) {
    if (access(TOVI_PYTHON3, X_OK) != 0) {
        return std::string("python3 (") + TOVI_PYTHON3 + ") is not available";
    }
    if (tls != Tls::none && !find_on_path("openssl")) return "openssl is not on PATH";
    return std::nullopt;
}

ReleaseServer::ReleaseServer(Tls tls) : tls_(tls) {
    keep_loopback_direct();
    write_routes();
    const char* tls_arg = tls == Tls::none          ? "none"
                          : tls == Tls::self_signed ? "self-signed"
                                                    : "other-name";
    const std::string dir = dir_.path().string();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        execl(TOVI_PYTHON3, TOVI_PYTHON3, TOVI_SCRIPTED_SERVER, "--dir", dir.c_str(), "--tls",
              tls_arg, static_cast<char*>(nullptr));
        // Reached only when execl failed; _exit skips the atexit handlers and stream flushes the
        // child inherited.
        _exit(127);
    }
    const auto port_file = dir_.path() / "port";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(port_file);
        // A port file that is missing or does not yet hold a number fails the read, and the loop
        // polls again after 20 ms.
        if (in >> port_) return;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the scripted server exited before listening");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the scripted server did not start listening");
}

ReleaseServer::~ReleaseServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

void ReleaseServer::write_routes() const {
    const auto target = dir_.path() / "routes.json";
    const auto temp = dir_.path() / "routes.json.tmp";
    {
        std::ofstream out(temp);
        out << routes_.dump();
    }
    // Writing a temporary file and renaming it over routes.json means a reader sees either the old
    // routes or the new ones, never a half-written file.
    std::filesystem::rename(temp, target);
}

void ReleaseServer::route(const std::string& path, nlohmann::json response) {
    // A route for a path already present replaces its response; the whole table is rewritten each
    // time.
    routes_[path] = std::move(response);
    write_routes();
}

std::string ReleaseServer::url(std::string_view path) const {
    return std::string(tls_ == Tls::none ? "http" : "https") +
           "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<nlohmann::json> ReleaseServer::requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_.path() / "requests.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines are skipped; a line that is not valid JSON makes parse throw.
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

std::vector<nlohmann::json> ReleaseServer::requests_for(std::string_view path) const {
    std::vector<nlohmann::json> out;
    for (auto& r : requests()) {
        if (r["path"].get<std::string>() == path) out.push_back(r);
    }
    return out;
}

std::optional<std::string> header_of(const nlohmann::json& request, std::string_view name) {
    for (const auto& h : request.at("headers")) {
        // Headers are [name, value] pairs; the first name matching regardless of case wins, so a
        // repeated header yields its first value.
        if (iequals(h.at(0).get<std::string>(), name)) return h.at(1).get<std::string>();
    }
    return std::nullopt;
}

int closed_port() {
    // Bind an ephemeral port and close it again: nothing listens there
    // afterwards (barring a rare reuse by another program).
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    // Port 0 lets the kernel pick a free ephemeral port, which getsockname then reads back.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace tovi::testing
