#pragma once
// What a download's desktop notice says. It names the file in the title:
// notification services may read a body as markup, never a title.

#include <string_view>

#include "notices/notice_text.h"

namespace tovi::downloads {

// "Downloaded report.pdf" / "Saved in Downloads."
notices::NoticeText download_finished_notice(std::string_view file_name,
                                             std::string_view folder_name);

// "Download failed: report.pdf" / the reason.
notices::NoticeText download_failed_notice(std::string_view file_name, std::string_view reason);

}  // namespace tovi::downloads
