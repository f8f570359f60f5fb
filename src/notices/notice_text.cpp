#include "notices/notice_text.h"

#include "text/display_text.h"
#include "text/markup.h"

namespace tovi::notices {
namespace {

std::string title_text(std::string_view line) {
    return text::display_text(line, ' ', notice_title_bytes);
}

}  // namespace

NoticeText one_line_notice(std::string_view title, std::string_view body) {
    return {title_text(title), text::display_text(body, ' ', notice_body_bytes)};
}

NoticeText web_notice(std::string_view title, std::string_view body, std::string_view app_name) {
    // A body keeps its lines: a page's notification text is plain text with
    // line breaks, and a notice shows them.
    std::string kept;
    for (std::string_view rest = body; !rest.empty() && kept.size() < notice_body_bytes;) {
        const auto end = rest.find('\n');
        if (!kept.empty()) kept += '\n';
        kept += text::display_text(rest.substr(0, end), ' ', notice_body_bytes);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return {title_text(title.empty() ? app_name : title),
            std::string(text::utf8_prefix(kept, notice_body_bytes))};
}

std::string notification_body(std::string_view body) {
    return text::escape_markup(body, text::Quotes::kept);
}

}  // namespace tovi::notices
