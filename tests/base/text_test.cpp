// ASCII case and blanks, hex digits, percent-escapes and UTF-8 characters, as every layer
// reads them.
#include "vorn/base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn::base {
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

TEST(AsciiCase, FoldsOnlyTheAsciiCapitals) {
    struct Case {
        std::string text, lowered;
    };
    const Case cases[] = {
        {"", ""},
        {"Content-Type", "content-type"},
        {"ABCXYZ abcxyz 09", "abcxyz abcxyz 09"},
        {"@[`{", "@[`{"},  // the neighbours of the letters
        // The bytes of other characters stay, in any locale: "\xC3\x89" is "É".
        {"\xC3\x89T\xC3\xA9", "\xC3\x89t\xC3\xA9"},
        {"\xC0\xDE\xFF", "\xC0\xDE\xFF"},
        {std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        const std::string shown = ::testing::PrintToString(c.text);
        EXPECT_EQ(to_ascii_lower(c.text), c.lowered) << shown;
        for (std::size_t i = 0; i < c.text.size(); ++i) {
            EXPECT_EQ(ascii_lower(c.text[i]), c.lowered[i]) << shown << " at " << i;
        }
    }
}

TEST(AsciiCase, ComparesWithoutCase) {
    struct Case {
        std::string_view a, b;
        bool equal, ends_with;  // a == b, and a ends with b, case ignored
    };
    const Case cases[] = {
        {"", "", true, true},
        {"Content-Length", "content-length", true, true},
        {"CLOSE", "close", true, true},
        {"close", "clos", false, false},
        {"keep-alive, Close", "close", false, true},
        {"index.HTML", ".html", false, true},
        {".html", "index.html", false, false},
        {"a.htm", ".html", false, false},
        // 0x20 apart, as 'A' and 'a' are, but not letters: a fold by bit would match them.
        {"@", "`", false, false},
        {"[", "{", false, false},
        {"\xC3\x89", "\xC3\xA9", false, false},  // "É" and "é": not ASCII
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
        EXPECT_EQ(ascii_iends_with(c.a, c.b), c.ends_with) << c.a << " / " << c.b;
    }
}

TEST(Blanks, TrimTakesSpacesAndTabsOnly) {
    struct Case {
        std::string_view text, trimmed, trailing_trimmed;
    };
    const Case cases[] = {
        {"", "", ""},
        {"  \t", "", ""},
        {"value", "value", "value"},
        {" \tgzip, br\t ", "gzip, br", " \tgzip, br"},
        {"a  b", "a  b", "a  b"},
        // Line breaks and the other white space are not blanks.
        {"\r\n x \n", "\r\n x \n", "\r\n x \n"},
        {"\fx\v", "\fx\v", "\fx\v"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break spaces
    };
    for (const Case& c : cases) {
        const std::string shown = ::testing::PrintToString(std::string(c.text));
        EXPECT_EQ(trim_blanks(c.text), c.trimmed) << shown;
        EXPECT_EQ(trim_trailing_blanks(c.text), c.trailing_trimmed) << shown;
    }
}

TEST(PercentDecode, DecodesEscapesToTheirBytesAndLeavesTheRest) {
    struct Case {
        std::string text, decoded;
    };
    const Case cases[] = {
        {"", ""},
        {"/users/a%40b.example", "/users/a@b.example"},
        {"%2e%2E", ".."},
        {"%41", "A"},  // an escape that ends the text
        {"%4", "%4"},
        {"%", "%"},
        {"a%", "a%"},
        {"%%41", "%A"},
        {"%G1", "%G1"},
        {"%1G", "%1G"},
        {"%252F", "%2F"},  // once only
        {"a+b", "a+b"},
        {"%20", " "},
        {"%00", std::string(1, '\0')},
        // Bytes as they are, UTF-8 or not.
        {"%C3%A9", "\xC3\xA9"},
        {"%ff%FE", "\xFF\xFE"},
        {"\xC3\xA9", "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percent_decode(c.text), c.decoded) << c.text;
    }
}

}  // namespace
}  // namespace vorn::base
