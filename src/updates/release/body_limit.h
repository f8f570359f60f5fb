#pragma once
// The size bound of a response body: decided on the announced length as
// soon as the head arrives, and again before every received chunk is kept,
// so a refused body is never held past the bound.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovi::updates {

// A Content-Length value: visible ASCII only, an unsigned decimal number
// with an optional leading '+'. Anything else (or a number past 64 bits)
// announces nothing.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// False when the announced length is more than `max_bytes`. No announced
// length fits here; the received bytes decide then.
bool announced_length_fits(std::optional<std::uint64_t> length, std::uint64_t max_bytes);

// False when `chunk` more bytes after the `received` ones would be more
// than `max_bytes`.
bool chunk_fits(std::uint64_t received, std::size_t chunk, std::uint64_t max_bytes);

// A size for messages: "256 MiB", "64 KiB", "1000 bytes".
std::string describe_size(std::uint64_t bytes);

}  // namespace tovi::updates
