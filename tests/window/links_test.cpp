// Where a link given on a command line leads: the Cloud's own pages, the
// system opener, or nowhere. A tovi: link must never leave the Cloud's
// origin, whatever it is made of.

#include <gtest/gtest.h>

#include <string>

#include "window/links.h"

namespace tovi::window {
namespace {

using Kind = LinkTarget::Kind;

TEST(Links, EachArgumentLeadsWhereItShould) {
    struct Case {
        const char* cloud;
        const char* argument;
        Kind kind;
        const char* url;  // the address navigated to or opened
    } cases[] = {
        // Our own links, in every spelling, on the Cloud's origin.
        {"https://cloud.tovi.ai/", "tovi:/account", Kind::navigate,
         "https://cloud.tovi.ai/account"},
        {"https://cloud.tovi.ai/", "tovi:account", Kind::navigate, "https://cloud.tovi.ai/account"},
        {"https://cloud.tovi.ai/", "tovi://account", Kind::navigate,
         "https://cloud.tovi.ai/account"},
        {"https://cloud.tovi.ai/", "tovi:///account", Kind::navigate,
         "https://cloud.tovi.ai/account"},
        {"https://cloud.tovi.ai/", "TOVI:/preferences?tab=2#top", Kind::navigate,
         "https://cloud.tovi.ai/preferences?tab=2#top"},
        {"https://cloud.tovi.ai/", "tovi:", Kind::navigate, "https://cloud.tovi.ai/"},
        {"http://localhost:8888/app/?x=1", "tovi:/account", Kind::navigate,
         "http://localhost:8888/account"},
        {"https://cloud.tovi.ai/", "tovi:/../../etc/passwd", Kind::navigate,
         "https://cloud.tovi.ai/etc/passwd"},
        // ... and the ones that would resolve to another host.
        {"https://cloud.tovi.ai/", "tovi:////evil.example/x", Kind::ignore, nullptr},
        {"https://cloud.tovi.ai/", "tovi:/\\evil.example/x", Kind::ignore, nullptr},
        {"https://cloud.tovi.ai/", "tovi://\\\\evil.example/x", Kind::ignore, nullptr},
        {"mailto:cloud@tovi.ai", "tovi:/account", Kind::ignore, nullptr},
        // Never handed to the opener, which would hand it straight back.
        {"https://cloud.tovi.ai/", " tovi:/account", Kind::ignore, nullptr},
        // Addresses on the Cloud's origin go there as they are.
        {"https://cloud.tovi.ai/", "https://cloud.tovi.ai/account?x=1", Kind::navigate,
         "https://cloud.tovi.ai/account?x=1"},
        {"https://cloud.tovi.ai/", "HTTPS://CLOUD.tovi.ai:443/a", Kind::navigate,
         "https://cloud.tovi.ai/a"},
        // Another origin is another site: the default browser or mail program.
        {"https://cloud.tovi.ai/", "http://cloud.tovi.ai/account", Kind::open_externally,
         "http://cloud.tovi.ai/account"},
        {"https://cloud.tovi.ai/", "https://cloud.tovi.ai:8443/", Kind::open_externally,
         "https://cloud.tovi.ai:8443/"},
        {"https://cloud.tovi.ai/", "https://example.com/docs", Kind::open_externally,
         "https://example.com/docs"},
        {"https://cloud.tovi.ai/", "mailto:help@tovi.ai", Kind::open_externally,
         "mailto:help@tovi.ai"},
        // Addresses of other kinds stay here, as a page's would.
        {"https://cloud.tovi.ai/", "file:///etc/passwd", Kind::ignore, nullptr},
        {"https://cloud.tovi.ai/", "javascript:alert(1)", Kind::ignore, nullptr},
        {"https://cloud.tovi.ai/", "smb://server/share", Kind::ignore, nullptr},
        {"https://cloud.tovi.ai/", "localhost:8888", Kind::ignore, nullptr},
        // Not links: switches, file names, nothing.
        {"https://cloud.tovi.ai/", "--dev", Kind::ignore, nullptr},
        {"https://cloud.tovi.ai/", "account", Kind::ignore, nullptr},
        {"https://cloud.tovi.ai/", "/home/u/file.txt", Kind::ignore, nullptr},
        {"https://cloud.tovi.ai/", "", Kind::ignore, nullptr},
    };
    for (const auto& c : cases) {
        auto cloud = url::parse(c.cloud);
        ASSERT_TRUE(cloud) << c.cloud;
        LinkTarget target = link_target(c.argument, *cloud);
        EXPECT_EQ(target.kind, c.kind) << c.argument;
        if (c.url) {
            ASSERT_TRUE(target.url) << c.argument;
            EXPECT_EQ(target.url->href(), c.url) << c.argument;
        }
    }
}

}  // namespace
}  // namespace tovi::window
