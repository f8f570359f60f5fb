#include "updates/watcher/rollout_position.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "os/durable.h"

namespace tovi::updates {
namespace fs = std::filesystem;

namespace {

// The file holds one small object; anything larger is not ours.
constexpr std::uintmax_t kMaxFileSize = 4096;

enum class Kept { missing, damaged, good };

struct Reading {
    Kept kept = Kept::missing;
    double value = 0;
};

bool in_range(double value) {
    return value >= 0.0 && value < 1.0;
}

Reading read_kept(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {errno == ENOENT ? Kept::missing : Kept::damaged, 0};
    if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxFileSize)
        return {Kept::damaged, 0};
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (!doc.is_object()) return {Kept::damaged, 0};
    const auto it = doc.find("position");
    if (it == doc.end() || !it->is_number()) return {Kept::damaged, 0};
    const double value = it->get<double>();
    if (!in_range(value)) return {Kept::damaged, 0};
    return {Kept::good, value};
}

}  // namespace

fs::path rollout_position_file_for(const fs::path& bundle) {
    return bundle.parent_path() / ("." + bundle.filename().string() + ".rollout-position");
}

std::optional<double> parse_rollout_position(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (ec != std::errc() || ptr != end || text.empty() || !in_range(value)) return std::nullopt;
    return value;
}

std::optional<double> read_rollout_position(const fs::path& bundle) {
    const Reading r = read_kept(rollout_position_file_for(bundle));
    if (r.kept != Kept::good) return std::nullopt;
    return r.value;
}

double random_rollout_position() {
    std::uint64_t bits = 0;
    auto* out = reinterpret_cast<unsigned char*>(&bits);
    std::size_t filled = 0;
    while (filled < sizeof bits) {
        const ssize_t n = ::getrandom(out + filled, sizeof bits - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // No random source at all: the middle of the stage, neither
            // first nor last, rather than the same end for every such
            // machine.
            return 0.5;
        }
        filled += static_cast<std::size_t>(n);
    }
    // The top 53 bits, exactly representable: a value in [0, 1).
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

RolloutPosition rollout_position(const fs::path& bundle, const std::function<double()>& draw) {
    if (const char* set = std::getenv(rollout_position_variable); set && *set) {
        if (auto value = parse_rollout_position(set)) return {*value, rollout_position_variable};
        std::cerr << "update rollout: " << rollout_position_variable
                  << " is not a number in [0, 1); ignored\n";
    }
    const fs::path path = rollout_position_file_for(bundle);
    const Reading r = read_kept(path);
    if (r.kept == Kept::good) return {r.value, "kept"};

    double value = draw();
    if (!in_range(value)) value = 0.5;
    const nlohmann::json doc = {{"position", value}};
    auto written = os::replace_file_durably(path, doc.dump() + "\n");
    if (r.kept == Kept::damaged)
        std::cerr << "update rollout: " << replace_invalid_utf8(path.string()) << " was damaged; "
                  << (written ? "replaced with" : "using") << " a new position\n";
    if (!written) return {value, "this run only"};
    return {value, "new"};
}

}  // namespace tovi::updates
