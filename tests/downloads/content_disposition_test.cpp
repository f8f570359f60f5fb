/*
 * Checks is_attachment against a table of header values: only the type before the first semicolon
 * counts, in any case and with blanks around it, so an attachment parameter, a prefix or a longer
 * word does not.
 */
#include <gtest/gtest.h>

#include "downloads/content_disposition.h"

namespace tovi::downloads {
namespace {

TEST(ContentDisposition, AttachmentIsTheTypeBeforeAnyParameter) {
    struct Case {
        const char* value;
        bool attachment;
    } cases[] = {
        {"attachment", true},
        {"attachment; filename=\"report.txt\"", true},
        {"ATTACHMENT;filename=x", true},
        {"  Attachment  ; x=1", true},
        {"\tattachment\t", true},
        {"inline", false},
        {"inline; filename=\"attachment\"", false},
        {"", false},
        {"attachments", false},
        {"attach", false},
        {"form-data; name=attachment", false},
        {"x attachment", false},
    };
    // Streaming the value makes a failing row name itself.
    for (const auto& c : cases) EXPECT_EQ(is_attachment(c.value), c.attachment) << c.value;
}

}  // namespace
}  // namespace tovi::downloads
