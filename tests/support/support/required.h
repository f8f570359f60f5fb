#pragma once
// Tests that need a program the machine may lack (minisign, openssl,
// python3). On a developer's machine such a test is skipped with the
// reason; under CI (CI=true), where scripts/install-deps installs them, a
// missing one fails it, so a broken install cannot pass as a green run.
//
//     TOVI_REQUIRE(ReleaseServer::unavailable());
//
// The argument is what is missing (std::optional<std::string>): nothing
// means the test goes on. Like GTEST_SKIP and FAIL, it returns from the
// function it is in (SetUp or a test body).

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace tovi::testing {

inline bool on_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

}  // namespace tovi::testing

#define TOVI_REQUIRE(missing)                                                          \
    if (const std::optional<std::string> tovi_missing_ = (missing); !tovi_missing_) {  \
    } else if (::tovi::testing::on_ci())                                               \
        FAIL() << *tovi_missing_ << " (under CI nothing a test needs may be missing)"; \
    else                                                                               \
        GTEST_SKIP() << *tovi_missing_
