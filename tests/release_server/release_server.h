#pragma once
// A scripted loopback server (scripted_server.py) in its own process: the
// answers per path are set by the test, every request is recorded.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/temp_dir.h"

namespace tovi::testing {

class ReleaseServer {
  public:
    enum class Tls { none, self_signed, other_name };

    // Why the server cannot run here (python3 or openssl missing), or
    // nothing when it can. Tests skip with this reason.
    static std::optional<std::string> unavailable(Tls tls = Tls::none);

    explicit ReleaseServer(Tls tls = Tls::none);
    ~ReleaseServer();
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    // Sets the answer for a path (with or without its query); see the
    // script for the fields of `response`.
    void route(const std::string& path, nlohmann::json response);

    // "http://127.0.0.1:PORT" + path (https for the TLS servers).
    std::string url(std::string_view path) const;

    // Requests received so far: {"method", "path", "headers": [[n, v]...]}.
    std::vector<nlohmann::json> requests() const;
    // The requests for one path (query included).
    std::vector<nlohmann::json> requests_for(std::string_view path) const;

    const std::filesystem::path& dir() const { return dir_.path(); }

  private:
    void write_routes() const;

    TempDir dir_;
    nlohmann::json routes_ = nlohmann::json::object();
    Tls tls_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// The first value of a recorded request's header, compared without case.
std::optional<std::string> header_of(const nlohmann::json& request, std::string_view name);

// A loopback port with nothing listening on it (refused connections).
int closed_port();

}  // namespace tovi::testing
