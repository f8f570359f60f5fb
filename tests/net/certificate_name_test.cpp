// Reading the common name out of a certificate's subject.

#include "net/certificate_name.h"

#include <gtest/gtest.h>

namespace {

TEST(CertificateName, OnlyCommonName) {
    struct Case {
        const char* subject;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"CN=127.0.0.1", "127.0.0.1"},
        {"CN=releases.tovi.ai,O=Tovi,C=DE", "releases.tovi.ai"},
        {"O=Tovi,CN=releases.tovi.ai", "releases.tovi.ai"},
        {"cn=releases.tovi.ai", "releases.tovi.ai"},
        {"2.5.4.3=releases.tovi.ai", "releases.tovi.ai"},
        // Escapes are undone, so an escaped comma cannot end the name early.
        {"CN=a\\,b.example,O=x", "a,b.example"},
        {"CN=a\\2Cb.example", "a,b.example"},
        {"CN=tovi test server", "tovi test server"},
        // Several common names leave it open which one is meant.
        {"CN=a.example,CN=b.example", std::nullopt},
        {"CN=a.example+CN=b.example", std::nullopt},
        {"O=Tovi", std::nullopt},
        {"", std::nullopt},
        {"CN=a.example\\", std::nullopt},
        {"CN", std::nullopt},
        {",CN=a.example", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tovi::net::only_common_name(c.subject), c.name) << c.subject;
    }
}

}  // namespace
