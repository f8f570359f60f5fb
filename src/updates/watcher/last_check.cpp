#include "updates/watcher/last_check.h"

#include <nlohmann/json.hpp>

#include "os/durable.h"
#include "os/read_file.h"

namespace tovi::updates {
namespace fs = std::filesystem;

namespace {

// A record is a few hundred bytes; the detail is cut well below this.
constexpr std::uintmax_t kMaxRecordSize = 16 * 1024;
constexpr std::size_t kMaxDetailBytes = 2048;

}  // namespace

fs::path last_check_file_for(const fs::path& bundle) {
    return bundle.parent_path() / ("." + bundle.filename().string() + ".last-check");
}

UpdateResult<void> write_last_check(const fs::path& bundle, const LastCheck& check) {
    std::string detail = check.detail.substr(0, kMaxDetailBytes);
    const nlohmann::json doc = {
        {"time", check.unix_seconds},
        {"outcome", check.outcome},
        {"version", check.version},
        {"detail", std::move(detail)},
    };
    // A cut in the middle of a UTF-8 sequence, or a server's stray byte in
    // an error text, is written as U+FFFD rather than failing the record.
    const std::string text =
        doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (auto written = os::replace_file_durably(last_check_file_for(bundle), text); !written)
        return update_error("cannot record the update check: " + written.error());
    return {};
}

UpdateResult<std::optional<LastCheck>> read_last_check(const fs::path& bundle) {
    const fs::path path = last_check_file_for(bundle);
    auto text = os::read_regular_file(path, kMaxRecordSize);
    if (!text) {
        if (text.error().failure == os::ReadFileFailure::missing) return std::optional<LastCheck>{};
        return update_error(path.string() + " " + text.error().reason);
    }
    const auto doc = nlohmann::json::parse(*text, nullptr, false);
    LastCheck check;
    try {
        if (!doc.is_object()) throw std::runtime_error("not a JSON object");
        check.unix_seconds = doc.at("time").get<std::int64_t>();
        check.outcome = doc.at("outcome").get<std::string>();
        check.version = doc.value("version", std::string());
        check.detail = doc.value("detail", std::string());
    } catch (const std::exception& e) {
        return update_error(path.string() + " is damaged: " + e.what());
    }
    return std::optional<LastCheck>(std::move(check));
}

}  // namespace tovi::updates
