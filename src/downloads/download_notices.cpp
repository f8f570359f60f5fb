/*
 * Builds both end-of-download notices with one_line_notice, the file name going into the title and
 * the folder or the failure reason into the body.
 */
#include "downloads/download_notices.h"

#include <string>

namespace tovi::downloads {

notices::NoticeText download_finished_notice(std::string_view file_name,
                                             std::string_view folder_name) {
    return notices::one_line_notice("Downloaded " + std::string(file_name),
                                    "Saved in " + std::string(folder_name) + ".");
}

notices::NoticeText download_failed_notice(std::string_view file_name, std::string_view reason) {
    return notices::one_line_notice("Download failed: " + std::string(file_name), reason);
}

}  // namespace tovi::downloads
