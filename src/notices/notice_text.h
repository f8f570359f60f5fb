#pragma once
// What the app's desktop notices say. Everything is display text
// (text/display_text.h), of a length a notice can show.
//
// The room of the notices' words; shell/gtk/notices.cpp sends them. It may
// use text/ and base/.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovi::notices {

inline constexpr std::size_t notice_title_bytes = 200;
inline constexpr std::size_t notice_body_bytes = 1000;

struct NoticeText {
    std::string title;
    std::string body;
};

// A notice of the app's own: a title and a body of one line each (what
// would break a line becomes a space), cut to the lengths a notice shows.
NoticeText one_line_notice(std::string_view title, std::string_view body);

// A page's notification as the page wrote it; one without a title is
// titled with the app's name.
NoticeText web_notice(std::string_view title, std::string_view body, std::string_view app_name);

// A notice's body as the desktop's notification service is handed it.
// Services may read a body as markup (links, images, a broken tag blanking
// the rest), so '&', '<' and '>' are escaped: the text shows as written.
std::string notification_body(std::string_view body);

}  // namespace tovi::notices
