// Any text a server or a page sends: what the desktop is shown of it (a
// notice, a saved file's name) is well-formed UTF-8 within its length, with
// nothing that breaks a line, reorders what is shown or hides between the
// characters shown (by Unicode's properties), and a file name is
// one component the file system can hold, numbered or not.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "downloads/download_name.h"
#include "notices/notice_text.h"
#include "support/unicode_properties.h"
#include "text/display_text.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// What must never be shown as is, and the pictographs an emoji sequence is
// made of, read from Unicode's data by the fuzz target itself rather than
// taken from the tables the code uses, so a slip in the generator or the
// tables cannot hide here too.
const tovi::test::CodePointSet& hidden() {
    static const tovi::test::CodePointSet set = [] {
        auto read = tovi::test::hidden_by_unicode(TOVI_UNICODE_DATA_DIR);
        require(read.size() == 0x110000);
        return read;
    }();
    return set;
}

const tovi::test::CodePointSet& pictographic() {
    static const tovi::test::CodePointSet set =
        tovi::test::with_property(TOVI_UNICODE_DATA_DIR, "emoji-data.txt", "Extended_Pictographic");
    return set;
}

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        const std::size_t length = b0 < 0x80 ? 1 : b0 < 0xe0 ? 2 : b0 < 0xf0 ? 3 : 4;
        char32_t c = length == 1 ? b0 : b0 & (0x7f >> length);
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        out.push_back(c);
        i += length;
    }
    return out;
}

bool selector_or_skin_tone(char32_t c) {
    return c == 0xfe0e || c == 0xfe0f || (c >= 0x1f3fb && c <= 0x1f3ff);
}

// Every code point of well-formed `text` may be shown as it is; a hidden
// one only inside an emoji sequence: a presentation selector right after a
// pictograph, a joiner between an emoji and a pictograph.
void require_shown_as_is(std::string_view text) {
    require(tovi::is_valid_utf8(text));
    const std::vector<char32_t> cps = code_points(text);
    for (std::size_t k = 0; k < cps.size(); ++k) {
        const char32_t c = cps[k];
        require(c < 0x110000);
        if (!hidden()[c]) continue;
        if (c == 0xfe0e || c == 0xfe0f) {
            require(k > 0 && pictographic()[cps[k - 1]]);
            continue;
        }
        require(c == 0x200d);
        require(k + 1 < cps.size() && pictographic()[cps[k + 1]]);
        std::size_t j = k;
        while (j > 0 && selector_or_skin_tone(cps[j - 1])) --j;
        require(j > 0 && pictographic()[cps[j - 1]]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t max_bytes = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::string shown = tovi::text::display_text(text, ' ', max_bytes);
    require(shown.size() <= max_bytes);
    require_shown_as_is(shown);

    const std::string name = tovi::downloads::safe_file_name(text);
    require(!name.empty() && name != "." && name != "..");
    require(name.find('/') == std::string::npos && name.find('\0') == std::string::npos);
    require(name.size() <= tovi::downloads::max_name_bytes);
    require_shown_as_is(name);
    require(tovi::downloads::numbered_file_name(name, 4294967295u).size() + 11 <= 255);

    const auto notice = tovi::notices::web_notice(text, text, "Tovi");
    require(notice.title.size() <= tovi::notices::notice_title_bytes);
    require(notice.body.size() <= tovi::notices::notice_body_bytes);
    require_shown_as_is(notice.title);
    require(tovi::is_valid_utf8(notice.body));
    return 0;
}
