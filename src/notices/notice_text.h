#pragma once
// What the app's desktop notices say. Downloads name their file in the
// title: notification services may read a body as markup, never a title.
// Everything is display text (text/display_text.h), of a length a notice
// can show.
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

// "Downloaded report.pdf" / "Saved in Downloads."
NoticeText download_finished_notice(std::string_view file_name, std::string_view folder_name);

// "Download failed: report.pdf" / the reason.
NoticeText download_failed_notice(std::string_view file_name, std::string_view reason);

// A page's notification as the page wrote it; one without a title is
// titled with the app's name.
NoticeText web_notice(std::string_view title, std::string_view body, std::string_view app_name);

}  // namespace tovi::notices
