#include "window/navigation.h"

#include <gtest/gtest.h>

namespace tovi::window {
namespace {

Cloud cloud(const char* endpoint) {
    auto parsed = url::parse(endpoint);
    EXPECT_TRUE(parsed) << endpoint;
    return Cloud{*parsed};
}

TEST(CloudAddress, PathsKeepTheEndpointOriginAndDropItsPathQueryAndFragment) {
    struct Case {
        const char* endpoint;
        const char* path;
        const char* address;
    };
    const Case cases[] = {
        {"http://localhost:8888/", "/", "http://localhost:8888/"},
        {"http://localhost:8888/", "/account", "http://localhost:8888/account"},
        {"http://localhost:8888/", "/preferences", "http://localhost:8888/preferences"},
        {"http://localhost:8888/app/?tab=1#top", "/account", "http://localhost:8888/account"},
        {"https://user:secret@cloud.example:8443/tenant/x/?a=b#c", "/preferences",
         "https://user:secret@cloud.example:8443/preferences"},
        {"https://cloud.example/tenant/index.html?q#f", "/", "https://cloud.example/"},
        {"HTTPS://Cloud.Example:443/", "/account", "https://cloud.example/account"},
        {"http://[::1]:9000/base", "/account", "http://[::1]:9000/account"},
        {"file:///srv/cloud/index.html", "/account", "file:///account"},
    };
    for (const Case& c : cases) {
        auto address = cloud_address(cloud(c.endpoint), c.path);
        ASSERT_TRUE(address) << c.endpoint << " + " << c.path;
        EXPECT_EQ(address->href(), c.address) << c.endpoint << " + " << c.path;
    }
}

TEST(CloudAddress, AnEndpointThatCannotBeABaseGivesNothing) {
    for (const char* endpoint :
         {"mailto:support@tovi.ai", "data:text/html,<p>cloud", "javascript:void(0)"}) {
        EXPECT_FALSE(cloud_address(cloud(endpoint), "/account")) << endpoint;
        EXPECT_FALSE(cloud_address(cloud(endpoint), "/")) << endpoint;
    }
}

}  // namespace
}  // namespace tovi::window
