// Version texts as the configuration reads them.
#include "update/semver.hpp"

#include <gtest/gtest.h>

namespace vorn::shell {
namespace {

TEST(SemVer, ReadsTheConsolesVersion) {
    // The numeric pre-release identifiers 1 and 8 are stored as std::uint64_t values, not as
    // strings.
    auto v = parse_semver("0.10.0-1.8");
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->major, 0u);
    EXPECT_EQ(v->minor, 10u);
    EXPECT_EQ(v->patch, 0u);
    ASSERT_EQ(v->pre_release.size(), 2u);
    EXPECT_EQ(std::get<std::uint64_t>(v->pre_release[0]), 1u);
    EXPECT_EQ(std::get<std::uint64_t>(v->pre_release[1]), 8u);
    EXPECT_TRUE(v->build.empty());
}

TEST(SemVer, AcceptsTheFullGrammar) {
    struct Case {
        const char* text;
        SemVer expected;
    };
    // Build identifiers are kept as strings, so "007" is allowed there, and "0a" and "-x" are
    // alphanumeric, so they stay strings. 18446744073709551615 is the largest std::uint64_t.
    const Case cases[] = {
        {"1.2.3", {1, 2, 3, {}, {}}},
        {"0.0.0-0", {0, 0, 0, {std::uint64_t{0}}, {}}},
        {"1.2.3-alpha.1+build.5",
         {1, 2, 3, {std::string("alpha"), std::uint64_t{1}}, {"build", "5"}}},
        {"1.2.3+meta-data.007", {1, 2, 3, {}, {"meta-data", "007"}}},
        {"1.2.3-0a.-x", {1, 2, 3, {std::string("0a"), std::string("-x")}, {}}},
        {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, {}, {}}},
    };
    for (const Case& c : cases) {
        auto v = parse_semver(c.text);
        ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
        EXPECT_EQ(*v, c.expected) << c.text;
    }
}

TEST(SemVer, RejectsWhatIsNotASemanticVersion) {
    // The rejected texts include leading zeros in the core or in a numeric pre-release, empty
    // identifiers, a missing part, whitespace, non-ASCII bytes, and numbers one past the
    // std::uint64_t maximum.
    for (const char* text : {"",
                             "1",
                             "1.2",
                             "1.2.",
                             "1.2.3.4",
                             "01.2.3",
                             "1.02.3",
                             "1.2.03",
                             "1.2.3-",
                             "1.2.3-01",
                             "1.2.3-a..b",
                             "1.2.3-a.",
                             "1.2.3+",
                             "1.2.3+a..b",
                             "1.2.3-a_b",
                             "v1.2.3",
                             " 1.2.3",
                             "1.2.3 ",
                             "1.2.-3",
                             "18446744073709551616.0.0",
                             "1.2.3-18446744073709551616",
                             "0.10.0-1.8+",
                             "1.2.3-\xC3\xA9"}) {
        auto v = parse_semver(text);
        EXPECT_FALSE(v.ok()) << "'" << text << "'";
        // Every refusal has to carry a non-empty reason.
        if (!v.ok()) {
            EXPECT_FALSE(v.error().empty());
        }
    }
}

}  // namespace
}  // namespace vorn::shell
