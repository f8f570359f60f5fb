/*
 * Tests for display_text and the desktop notice builders that rely on it. Line breaks, tabs and
 * direction controls become the given replacement character, invalid UTF-8 becomes U+FFFD, and
 * text is cut at a byte limit without splitting a character.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/display_text.h"
#include "shell/notice_text.h"

namespace tovi::shell {
namespace {

// Each case cuts at max_bytes only on a character boundary. "東京" is six bytes, so a limit of five
// keeps only the first three bytes, "東", and a limit of two on "aé" drops the two-byte "é".
TEST(DisplayText, ShowsTextAsItIs) {
    struct Case {
        std::string text;
        std::size_t max_bytes;
        std::string expected;
    } cases[] = {
        {"Zürich 東京 report.pdf", 100, "Zürich 東京 report.pdf"},
        {"line\nbreak\ttab\rreturn", 100, "line break tab return"},
        {"override\u202Efdp.exe", 100, "override fdp.exe"},
        {"isolate\u2067x\u2069 mark\u200F arabic\u061C", 100, "isolate x  mark  arabic "},
        {"del\x7f c1\u0085", 100, "del  c1 "},
        {"bad\xff\xc3", 100, "bad\uFFFD\uFFFD"},
        // Cut between characters: "é" is two bytes, "東" three.
        {"aé", 2, "a"},
        {"東京", 5, "東"},
        {"東京", 6, "東京"},
        {"abc", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_text(c.text, ' ', c.max_bytes), c.expected) << c.text;
}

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

// A page notification keeps the newlines in its body but turns tabs into spaces, and a direction
// override in the title becomes a space. An empty title falls back to the third argument.
TEST(NoticeText, PageNotificationsKeepTheirLinesOnly) {
    auto notice = web_notice("New message\u202E", "From Ana:\nSee you at\t3", "Tovi");
    EXPECT_EQ(notice.title, "New message ");
    EXPECT_EQ(notice.body, "From Ana:\nSee you at 3");
    EXPECT_EQ(web_notice("", "body", "Tovi").title, "Tovi");
    EXPECT_EQ(web_notice("t", std::string(3000, 'b'), "Tovi").body.size(), notice_body_bytes);
}

}  // namespace
}  // namespace tovi::shell
