#pragma once
// How long one request may take and how slowly it may crawl before it is
// given up. The HTTP client only applies these; what they are is the
// caller's policy (the updater's figures are in
// updates/release/transfer_bounds.h). A zero leaves that limit off.

#include <chrono>
#include <cstdint>

namespace tovi::net {

struct TransferLimits {
    // Name resolution, the TCP connect and the TLS handshake together.
    std::chrono::milliseconds connect_timeout{0};
    // A transfer that moves fewer than `low_speed_bytes_per_second` bytes a
    // second for a whole `low_speed_window` ends: a peer that accepted and
    // then went silent, before the head or in the middle of the body.
    std::uint32_t low_speed_bytes_per_second = 0;
    std::chrono::seconds low_speed_window{0};
    // The whole request, from the connect to the last byte of the body,
    // redirects included.
    std::chrono::milliseconds total_timeout{0};
    // TCP keep-alive probes after this much idle time, then at this
    // interval: a peer that vanished without a word (a NAT that dropped the
    // mapping, a suspended laptop's access point) is noticed by the kernel.
    std::chrono::seconds keepalive_idle{0};
    std::chrono::seconds keepalive_interval{0};
};

}  // namespace tovi::net
