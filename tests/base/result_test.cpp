/*
 * Checks Result's combinators on a small fallible parser. and_then runs its step only after a
 * success and passes the first error through unchanged. transform maps a value, and
 * transform_error rewrites only an error. and_then on an rvalue Result hands a move-only value to
 * its callback by value.
 */
#include "vorn/base/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vorn::base {
namespace {

// A digit character gives its value, so '7' gives 7; any other byte gives the text "not a digit: "
// followed by that byte.
Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return err(std::string("not a digit: ") + c);
    return c - '0';
}

TEST(Result, CombinatorsPassTheFirstErrorThroughAndChainValues) {
    struct Case {
        char first;
        char second;
        std::string expected;  // "=N" for a value, else the error text
    };
    const Case cases[] = {
        {'4', '2', "=42"},
        {'x', '2', "not a digit: x"},
        {'4', 'y', "not a digit: y"},
    };
    for (const Case& c : cases) {
        Result<int> r = parse_digit(c.first).and_then([&](int tens) {
            return parse_digit(c.second).transform([&](int ones) { return tens * 10 + ones; });
        });
        std::string got = r ? "=" + std::to_string(*r) : r.error();
        EXPECT_EQ(got, c.expected) << c.first << c.second;
    }
}

TEST(Result, TransformErrorChangesOnlyTheError) {
    auto wrapped = parse_digit('z').transform_error([](std::string e) { return e.size(); });
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error(), std::string("not a digit: z").size());
    auto kept = parse_digit('7').transform_error([](std::string e) { return e.size(); });
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, 7);
}

TEST(Result, AndThenMovesAMoveOnlyValue) {
    Result<std::unique_ptr<int>> owned(std::make_unique<int>(5));
    Result<int> r =
        std::move(owned).and_then([](std::unique_ptr<int> p) -> Result<int> { return *p + 1; });
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 6);
}

}  // namespace
}  // namespace vorn::base
