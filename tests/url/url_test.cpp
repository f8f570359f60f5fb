#include <gtest/gtest.h>

#include "url/url.h"

namespace {

TEST(UrlApi, Placeholder) {
    EXPECT_TRUE(tovi::url::parse("https://example.com/"));
}

}  // namespace
