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

}  // namespace
}  // namespace tovi::notices
