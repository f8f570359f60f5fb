/*
 * Finds this install's rollout position. It tries the environment override first, then a JSON file
 * beside the bundle, then one in the user's data folder. Failing all of these, it draws a value
 * and writes it beside the bundle or, if that fails, into the user file. read_kept sorts each file
 * into missing, damaged or good, so rollout_position can report damaged files on standard error
 * once it knows where the new value went. read_rollout_position only reads and never draws or
 * writes.
 */
#include "updates/watcher/rollout_position.h"

#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "os/durable.h"
#include "os/read_file.h"

namespace tovi::updates {
namespace fs = std::filesystem;

namespace {

// The file holds one small object; anything larger is not ours.
constexpr std::uintmax_t kMaxFileSize = 4096;

// missing means no path or no file; damaged means the file exists but could not be read or holds
// no usable position.
enum class Kept { missing, damaged, good };

struct Reading {
    Kept kept = Kept::missing;
    double value = 0;
};

bool in_range(double value) {
    return value >= 0.0 && value < 1.0;
}

Reading read_kept(const fs::path& path) {
    // An empty path, such as user_rollout_position_file gives without a home folder, counts as
    // missing, so it never causes a warning.
    if (path.empty()) return {Kept::missing, 0};
    auto text = os::read_regular_file(path, kMaxFileSize);
    if (!text)
        return {
            text.error().failure == os::ReadFileFailure::missing ? Kept::missing : Kept::damaged,
            0};
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object and so reads as damaged.
    const auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (!doc.is_object()) return {Kept::damaged, 0};
    const auto it = doc.find("position");
    if (it == doc.end() || !it->is_number()) return {Kept::damaged, 0};
    const double value = it->get<double>();
    // A stored value such as 1.0 or -0.2 is damaged as well.
    if (!in_range(value)) return {Kept::damaged, 0};
    return {Kept::good, value};
}

}  // namespace

fs::path rollout_position_file_for(const fs::path& bundle) {
    // For /opt/Tovi this is /opt/.Tovi.rollout-position: a hidden file in the bundle's parent
    // folder.
    return bundle.parent_path() / ("." + bundle.filename().string() + ".rollout-position");
}

fs::path user_rollout_position_file(std::string_view identifier) {
    if (identifier.empty()) return {};
    fs::path data;
    // A relative value in either variable is ignored as if unset.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute())
        data = xdg;
    else if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute())
        data = fs::path(home) / ".local" / "share";
    else
        return {};
    return data / std::string(identifier) / "rollout-position";
}

std::optional<double> parse_rollout_position(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    // Fixed format rejects exponents such as 5e-1, and trailing text such as "0.5x" fails because
    // ptr stops short of end.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (ec != std::errc() || ptr != end || text.empty() || !in_range(value)) return std::nullopt;
    return value;
}

std::optional<double> read_rollout_position(const fs::path& bundle, const fs::path& user_file) {
    // The file beside the bundle wins; the user file is consulted only when that one is missing or
    // damaged.
    for (const fs::path& path : {rollout_position_file_for(bundle), user_file}) {
        const Reading r = read_kept(path);
        if (r.kept == Kept::good) return r.value;
    }
    return std::nullopt;
}

double random_rollout_position() {
    std::uint64_t bits = 0;
    auto* out = reinterpret_cast<unsigned char*>(&bits);
    std::size_t filled = 0;
    while (filled < sizeof bits) {
        // getrandom may return fewer bytes than asked, so the loop keeps filling until all eight
        // are in, and EINTR retries.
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

RolloutPosition rollout_position(const fs::path& bundle, const std::function<double()>& draw,
                                 const fs::path& user_file) {
    // A variable that is set but empty is treated as unset and prints nothing.
    if (const char* set = std::getenv(rollout_position_variable); set && *set) {
        if (auto value = parse_rollout_position(set)) return {*value, rollout_position_variable};
        std::cerr << "update rollout: " << rollout_position_variable
                  << " is not a number in [0, 1); ignored\n";
    }
    const fs::path path = rollout_position_file_for(bundle);
    const Reading beside = read_kept(path);
    if (beside.kept == Kept::good) return {beside.value, "kept"};
    const Reading own = read_kept(user_file);
    if (own.kept == Kept::good) return {own.value, "kept"};

    double value = draw();
    // An out-of-range draw, say 1.0 from a test's draw function, falls back to 0.5, so the stored
    // file always reads as good.
    if (!in_range(value)) value = 0.5;
    const std::string text = nlohmann::json({{"position", value}}).dump() + "\n";
    fs::path kept_in = path;
    // The write goes beside the bundle first, even when only the user file was damaged; the user
    // file is written only when this fails.
    auto written = os::replace_file_durably(path, text);
    if (!written && !user_file.empty()) {
        std::error_code ec;
        // Errors creating the folder are ignored, because the write that follows reports the
        // failure.
        fs::create_directories(user_file.parent_path(), ec);
        kept_in = user_file;
        written = os::replace_file_durably(user_file, text);
    }
    std::string then = "using a new position for this run";
    if (written)
        then = kept_in == path
                   ? "replaced with a new position"
                   : "a new position is kept in " + replace_invalid_utf8(kept_in.string());
    // Warnings come after the write so each line can say what happened instead.
    for (const auto& [damaged, where] :
         {std::pair{beside.kept, path}, std::pair{own.kept, user_file}})
        if (damaged == Kept::damaged)
            std::cerr << "update rollout: " << replace_invalid_utf8(where.string())
                      << " was damaged; " << then << "\n";
    // The position is still used; only its source tells the caller it will not persist.
    if (!written) return {value, "this run only"};
    return {value, "new"};
}

}  // namespace tovi::updates
