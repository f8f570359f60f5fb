#include <gtest/gtest.h>

#include <string>

#include "notices/notice_text.h"

namespace tovi::notices {
namespace {

TEST(NoticeText, DownloadsNameTheirFileInTheTitle) {
    auto done = download_finished_notice("report.pdf", "Downloads");
    EXPECT_EQ(done.title, "Downloaded report.pdf");
    EXPECT_EQ(done.body, "Saved in Downloads.");

    auto failed = download_failed_notice("data.bin", "Connection terminated unexpectedly");
    EXPECT_EQ(failed.title, "Download failed: data.bin");
    EXPECT_EQ(failed.body, "Connection terminated unexpectedly");

    // A reason longer than a notice shows is cut, and cannot break lines.
    auto long_reason = download_failed_notice("x", std::string(5000, 'r') + "\n");
    EXPECT_EQ(long_reason.body, std::string(notice_body_bytes, 'r'));
    EXPECT_LE(download_finished_notice(std::string(1000, 'n'), "Downloads").title.size(),
              notice_title_bytes);
}

TEST(NoticeText, PageNotificationsKeepTheirLinesOnly) {
    auto notice = web_notice("New message\u202E", "From Ana:\nSee you at\t3", "Tovi");
    EXPECT_EQ(notice.title, "New message ");
    EXPECT_EQ(notice.body, "From Ana:\nSee you at 3");
    EXPECT_EQ(web_notice("", "body", "Tovi").title, "Tovi");
    EXPECT_EQ(web_notice("t", std::string(3000, 'b'), "Tovi").body.size(), notice_body_bytes);
}

}  // namespace
}  // namespace tovi::notices
