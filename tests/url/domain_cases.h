#pragma once
// A table of domain-to-ASCII cases, checked one by one.

#include <gtest/gtest.h>

#include <span>

#include "url/url.h"

namespace tovi::url_cases {

struct DomainCase {
    const char* input;
    const char* output;  // nullptr when it must fail
};

inline void expect_domains(std::span<const DomainCase> cases) {
    for (const DomainCase& c : cases) {
        const auto result = url::domain_to_ascii(c.input);
        if (c.output == nullptr) {
            EXPECT_FALSE(result) << c.input << " gave " << *result;
        } else {
            ASSERT_TRUE(result) << c.input << ": " << result.error().message;
            EXPECT_EQ(*result, c.output) << c.input;
        }
    }
}

}  // namespace tovi::url_cases
