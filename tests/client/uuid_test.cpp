/*
 * Checks that parse_uuid reads every accepted spelling of one identifier to the same value and
 * reports each malformed text with an exact message. It also checks that to_string writes the
 * lower-case hyphenated form.
 */
#include "vorn/client/uuid.hpp"

#include <gtest/gtest.h>

namespace vorn::client {
namespace {

// Every accepted spelling in the first test must come back from to_string as exactly this text.
constexpr const char* kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(UuidText, EveryAcceptedFormReadsTheSameIdentifier) {
    // Upper case is accepted in the digits but not in the urn prefix: the fault cases below refuse
    // "URN:UUID:".
    const char* forms[] = {
        "67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
        "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
    };
    for (const char* form : forms) {
        auto id = parse_uuid(form);
        // ASSERT ends the test at the first refused form, so *id is never read from a failed
        // result.
        ASSERT_TRUE(id.ok()) << form << ": " << id.error();
        EXPECT_EQ(to_string(*id), kCanonical) << form;
    }
}

// A text of 36 bytes with a short group is reported by its zero-based group, but bare texts of 31
// or 33 characters fail on length. The é case is 36 bytes in UTF-8, so it passes the length check
// and is named by its whole character at offset 32. In the braced case the brace takes offset 0,
// so the last digit sits at 36.
TEST(UuidText, FaultsAreDescribed) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "invalid length: found 0"},
        {"67e55044-10b1-426f-9247-bb680e5fe0c8-67e55044-10b1", "invalid length: found 50"},
        {"67e5504410b1426f9247bb680e5fe0c", "invalid length: found 31"},
        {"67e5504410b1426f9247bb680e5fe0c8a", "invalid length: found 33"},
        {"67e55044-10b1-426f-9247-bb680e5fe0c",
         "invalid group length in group 4: expected 12, found 11"},
        {"67e5504-410b1-426f-9247-bb680e5fe0c8",
         "invalid group length in group 0: expected 8, found 7"},
        {"67e55044-10b1-426f-9247bb680e5fe0c8", "invalid group count: expected 5, found 4"},
        {"g7e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `g` at 0"},
        {" 67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found ` ` at 0"},
        {"{67e55044-10b1-426f-9247-bb680e5fe0cz}", "invalid character: found `z` at 36"},
        {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `U` at 0"},
        {"67e55044-10b1-426f-9247-bb680e5fé0c", "invalid character: found `é` at 32"},
    };
    for (const auto& c : cases) {
        auto id = parse_uuid(c.text);
        ASSERT_FALSE(id.ok()) << c.text;
        EXPECT_EQ(id.error(), c.error) << c.text;
    }
}

TEST(UuidText, WritesLowerCaseHyphenated) {
    Uuid id;
    // Bytes 0xF0 to 0xFF give each position distinct digits, which shows both the byte order and
    // the lower case.
    for (std::size_t i = 0; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(0xF0 + i);
    EXPECT_EQ(to_string(id), "f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff");
    // A value-initialised Uuid writes as all zero digits in the same hyphen layout.
    EXPECT_EQ(to_string(Uuid{}), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace vorn::client
