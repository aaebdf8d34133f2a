// UTF-8 characters and hex digits, as every layer reads them.
#include "vorn/client/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn::client {
namespace {

TEST(DecodeUtf8, TakesOnlyWellFormedCharactersAndSaysWhereOthersBreak) {
    struct Case {
        std::string text;
        std::uint32_t code_point;
        std::size_t length;
        std::size_t fault;
    };
    const Case cases[] = {
        {"a", 'a', 1, 0},
        {std::string(1, '\0'), 0, 1, 0},
        {"\xC2\x80", 0x80, 2, 0},
        {"\xC3\xA9z", 0xE9, 2, 0},  // only the first character
        {"\xDF\xBF", 0x7FF, 2, 0},
        {"\xE0\xA0\x80", 0x800, 3, 0},
        {"\xED\x9F\xBF", 0xD7FF, 3, 0},
        {"\xEF\xBF\xBD", 0xFFFD, 3, 0},
        {"\xF0\x90\x80\x80", 0x10000, 4, 0},
        {"\xF0\x9F\x98\x80", 0x1F600, 4, 0},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, 0},
        // A byte that begins no character: a continuation, the overlong leads, past U+10FFFF.
        {"\x80", 0, 0, 0},
        {"\xBF\x80", 0, 0, 0},
        {"\xC0\xAF", 0, 0, 0},
        {"\xC1\xBF", 0, 0, 0},
        {"\xF5\x80\x80\x80", 0, 0, 0},
        {"\xFF", 0, 0, 0},
        // A continuation that does not fit: overlong, a surrogate, past U+10FFFF, or no
        // continuation at all.
        {"\xE0\x9F\xBF", 0, 0, 1},
        {"\xED\xA0\x80", 0, 0, 1},
        {"\xF0\x8F\xBF\xBF", 0, 0, 1},
        {"\xF4\x90\x80\x80", 0, 0, 1},
        {"\xC3z", 0, 0, 1},
        {"\xE2\x82z", 0, 0, 2},
        {"\xF0\x9F\x98z", 0, 0, 3},
        // Cut short: the fault is the end of the text.
        {"\xC3", 0, 0, 1},
        {"\xE2\x82", 0, 0, 2},
        {"\xF0\x9F\x98", 0, 0, 3},
    };
    for (const auto& c : cases) {
        const Utf8Char got = decode_utf8(c.text);
        const std::string shown = ::testing::PrintToString(c.text);
        EXPECT_EQ(got.length, c.length) << shown;
        EXPECT_EQ(got.fault, c.fault) << shown;
        if (c.length != 0) {
            EXPECT_EQ(got.code_point, c.code_point) << shown;
        }
    }
}

TEST(HexDigits, ReadEitherCaseAndWriteLowerCase) {
    for (int value = 0; value < 16; ++value) {
        const char digit = kHexDigits[value];
        EXPECT_EQ(hex_digit_value(digit), value) << digit;
        if (digit >= 'a') {
            EXPECT_EQ(hex_digit_value(static_cast<char>(digit - 'a' + 'A')), value) << digit;
        }
    }
    for (char c : std::string("gG/:@`\0 -x", 10)) EXPECT_EQ(hex_digit_value(c), -1) << c;
}

}  // namespace
}  // namespace vorn::client
