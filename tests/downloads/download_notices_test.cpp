/*
 * Checks the download notices' texts: the file name goes in the title, the folder or failure
 * reason in the body, each held within the notice byte limits.
 */
#include <gtest/gtest.h>

#include <string>

#include "downloads/download_notices.h"

namespace tovi::downloads {
namespace {

TEST(DownloadNotices, NameTheirFileInTheTitle) {
    auto done = download_finished_notice("report.pdf", "Downloads");
    EXPECT_EQ(done.title, "Downloaded report.pdf");
    EXPECT_EQ(done.body, "Saved in Downloads.");

    auto failed = download_failed_notice("data.bin", "Connection terminated unexpectedly");
    EXPECT_EQ(failed.title, "Download failed: data.bin");
    EXPECT_EQ(failed.body, "Connection terminated unexpectedly");

    // A reason longer than a notice shows is cut, and cannot break lines.
    auto long_reason = download_failed_notice("x", std::string(5000, 'r') + "\n");
    // The trailing newline is gone and exactly notice_body_bytes r's remain.
    EXPECT_EQ(long_reason.body, std::string(notices::notice_body_bytes, 'r'));
    // A 1000-byte name makes the title too long to keep whole; only its size is checked.
    EXPECT_LE(download_finished_notice(std::string(1000, 'n'), "Downloads").title.size(),
              notices::notice_title_bytes);
}

}  // namespace
}  // namespace tovi::downloads
