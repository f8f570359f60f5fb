#pragma once
// Every bound on the updater's requests, in one place. The shipped program
// always uses these defaults (the configuration cannot change them); tests
// shorten them to reach each bound in seconds.

#include <chrono>
#include <cstdint>

namespace tovi::updates {

struct TransferBounds {
    // Both requests of a cycle.
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // Slower than 1 KiB/s for a whole minute: the peer is gone or stalling.
    std::uint32_t low_speed_bytes_per_second = 1024;
    std::chrono::seconds low_speed_window{60};
    std::chrono::seconds keepalive_idle{60};
    std::chrono::seconds keepalive_interval{20};

    // Overall ceilings. The watcher runs one cycle every six hours, and a
    // cycle is one manifest request and at most one package request, so
    // the two ceilings together (65 minutes) end even the slowest cycle
    // long before the next is due: a server that trickles just above the
    // low-speed floor cannot keep the watcher from its next check. The
    // manifest is a few hundred bytes; five minutes also covers a full
    // 1 MiB at 3.5 KiB/s. An hour fetches the largest allowed package at
    // 73 KiB/s and a typical one on far slower links.
    std::chrono::milliseconds manifest_timeout{std::chrono::minutes(5)};
    std::chrono::milliseconds package_timeout{std::chrono::hours(1)};

    // Sizes past which a body is refused, on the word of Content-Length or
    // as soon as the received bytes pass them. The manifest is held whole and
    // parsed; the package is held whole until it is verified.
    std::uint64_t manifest_max_bytes = std::uint64_t{1} << 20;
    std::uint64_t package_max_bytes = std::uint64_t{256} << 20;
};

}  // namespace tovi::updates
