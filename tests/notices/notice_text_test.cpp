#include <gtest/gtest.h>

#include <string>

#include "notices/notice_text.h"

namespace tovi::notices {
namespace {

TEST(NoticeText, PageNotificationsKeepTheirLinesOnly) {
    auto notice = web_notice("New message\u202E", "From Ana:\nSee you at\t3", "Tovi");
    EXPECT_EQ(notice.title, "New message ");
    EXPECT_EQ(notice.body, "From Ana:\nSee you at 3");
    EXPECT_EQ(web_notice("", "body", "Tovi").title, "Tovi");
    EXPECT_EQ(web_notice("t", std::string(3000, 'b'), "Tovi").body.size(), notice_body_bytes);
}

// What a page writes reaches the notification service as text, never as a
// link, an image or a tag that blanks what follows.
TEST(NoticeText, TheServiceIsHandedTextNotMarkup) {
    const struct {
        const char* body;
        const char* handed;
    } cases[] = {
        {"plain text", "plain text"},
        {"<a href=\"https://evil.example/\">click here</a>",
         "&lt;a href=\"https://evil.example/\"&gt;click here&lt;/a&gt;"},
        {"<img src=\"file:///etc/hostname\"/>", "&lt;img src=\"file:///etc/hostname\"/&gt;"},
        {"<i>unclosed", "&lt;i&gt;unclosed"},
        {"Tom & Jerry &amp; more", "Tom &amp; Jerry &amp;amp; more"},
        {"line one\nline two", "line one\nline two"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(notification_body(c.body), c.handed) << c.body;
}

}  // namespace
}  // namespace tovi::notices
