#include "config/json_document.h"

#include <set>

namespace tovi::config {
namespace {

// JSON pointer escaping of one reference token.
std::string escape_token(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

// Follows the parser's events to know the pointer of every key. The JSON
// reader keeps one value per key, so duplicates are only visible here.
class DuplicateKeyTracker {
  public:
    explicit DuplicateKeyTracker(std::vector<std::string>& found) : found_(found) {}

    bool on_event(nlohmann::json::parse_event_t event, const nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
            case Event::object_start:
                frames_.push_back(Frame{child_pointer(), true, {}, {}, 0});
                break;
            case Event::array_start:
                frames_.push_back(Frame{child_pointer(), false, {}, {}, 0});
                break;
            case Event::object_end:
            case Event::array_end:
                if (!frames_.empty()) frames_.pop_back();
                break;
            case Event::key:
                if (!frames_.empty() && frames_.back().is_object) {
                    Frame& f = frames_.back();
                    f.key = parsed.get<std::string>();
                    if (!f.seen.insert(f.key).second) {
                        std::string pointer = f.pointer + "/" + escape_token(f.key);
                        if (reported_.insert(pointer).second) found_.push_back(pointer);
                    }
                }
                break;
            case Event::value:
                if (!frames_.empty() && !frames_.back().is_object) ++frames_.back().index;
                break;
        }
        return true;
    }

  private:
    struct Frame {
        std::string pointer;
        bool is_object;
        std::set<std::string> seen;
        std::string key;    // objects: the key whose value comes next
        std::size_t index;  // arrays: the index of the next element
    };

    // Pointer of a container that starts now, as the value of the current
    // key or array element; an array element also moves the index on.
    std::string child_pointer() {
        if (frames_.empty()) return "";
        Frame& f = frames_.back();
        if (f.is_object) return f.pointer + "/" + escape_token(f.key);
        return f.pointer + "/" + std::to_string(f.index++);
    }

    std::vector<std::string>& found_;
    std::vector<Frame> frames_;
    std::set<std::string> reported_;
};

}  // namespace

Expected<JsonDocument, std::string> parse_json_document(std::string_view text) {
    JsonDocument doc;
    DuplicateKeyTracker tracker(doc.duplicate_keys);
    try {
        doc.value = nlohmann::json::parse(
            text.begin(), text.end(),
            [&tracker](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
                return tracker.on_event(event, parsed);
            });
    } catch (const nlohmann::json::exception& e) {
        return unexpected(std::string(e.what()));
    }
    return doc;
}

}  // namespace tovi::config
