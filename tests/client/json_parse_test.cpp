// Parsing answer bodies into the value tree, and describing nodes in reading errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/describe.hpp"
#include "vorn/client/json.hpp"

namespace vorn::client {
namespace {

struct ParseFailure {
    std::string text;
    std::string expected;
};

// Reduces a parse to one comparable string: the error text when parse_json refuses, or the marker
// "(parsed)" when it succeeds, so a case that unexpectedly parses fails the equality check instead
// of calling error() on a success.
std::string parse_error_of(const std::string& text) {
    auto parsed = parse_json(text);
    if (parsed) return "(parsed)";
    return parsed.error();
}

// Each case fixes both wording and position. For example, "[1] x" fails at the x, the fifth byte,
// so column 5, while "   " runs out after three spaces and reports column 3.
TEST(JsonParse, SyntaxErrorsNameTheFaultAndItsPosition) {
    // Cases built as std::string(pointer, length) keep a zero byte and whatever follows it; a
    // plain literal converted to std::string would stop at the zero.
    const std::vector<ParseFailure> cases = {
        // The three texts that the client's callers rely on.
        {"", "EOF while parsing a value at line 1 column 0"},
        {"<html><body>Bad gateway</body></html>", "expected value at line 1 column 1"},
        {"[1] x", "trailing characters at line 1 column 5"},
        // Positions: lines from 1, columns of the offending byte, at the end the bytes of the
        // last line.
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\n[1,\n", "EOF while parsing a value at line 3 column 0"},
        {"{}\n\n  x", "trailing characters at line 3 column 3"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"true false", "trailing characters at line 1 column 6"},
        {"\"a\"\"b\"", "trailing characters at line 1 column 4"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // a byte-order mark
        // A zero byte is no end of input.
        {std::string("[1]\0garbage", 11), "trailing characters at line 1 column 4"},
        {std::string("\0", 1), "expected value at line 1 column 1"},
        {std::string("{\"a\":\"x\0\"}", 10),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
        {std::string("[1,\0]", 5), "expected value at line 1 column 4"},
        // Arrays and objects.
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1,]", "expected value at line 1 column 4"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,}", "key must be a string at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        // Literals and numbers.
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "invalid literal at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"+1", "expected value at line 1 column 1"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[0, -1e400]", "number out of range at line 1 column 10"},
        {std::string(400, '9'), "number out of range at line 1 column 400"},
        // Strings.
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\", "EOF while parsing a string at line 1 column 3"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
        // Bytes that are not UTF-8 inside a string: a stray byte, a cut sequence, an overlong
        // form, an encoded surrogate, a code point above U+10FFFF.
        {"\"\xFF\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xC3\"", "invalid UTF-8 in string at line 1 column 3"},
        {"\"\xC0\xAF\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 3"},
        {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in string at line 1 column 3"},
        {"\"\xE2\x82", "EOF while parsing a string at line 1 column 3"},
    };
    for (const auto& c : cases) {
        // Streaming the input into the failure message names the failing case; texts with zero or
        // non-UTF-8 bytes print raw.
        EXPECT_EQ(parse_error_of(c.text), c.expected) << "input: " << c.text;
    }
}

TEST(JsonParse, ErrorsNeverCarryTheParserLibrarysWordsOrTheBody) {
    // Each body carries a marker word, so any echo of the input into the error is caught by the
    // searches below.
    const std::vector<std::string> bodies = {
        "<secret-session-token>", "{\"token\":\"s3cr3t\"", "[s3cr3t]", "\"s3cr3t\x01\"", "s3cr3t",
        "{\"a\":1e999}",          "\"\xFFs3cr3t\"",
    };
    for (const auto& body : bodies) {
        const std::string error = parse_error_of(body);
        // These two phrases come from nlohmann's own exception text: its id prefix and the "last
        // read" excerpt, which quotes the input.
        EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
        EXPECT_EQ(error.find("last read"), std::string::npos) << error;
        EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
        // Every body here fails on its first line, so the position suffix must still be present
        // once the library's wording and the body are gone.
        EXPECT_NE(error.find(" at line 1 column "), std::string::npos) << error;
    }
}

// nlohmann's own strict reading of a text, with "-0" as the double minus zero (nlohmann reads
// it as the integer 0); null for a text that it refuses.
std::optional<Json> reference_tree(const std::string& text) {
    // nlohmann stores a plain "0" as unsigned and "-0" as a signed zero, so this test picks out
    // only "-0" and swaps in -0.0 to match parse_json. Returning true keeps every value in the
    // tree.
    auto minus_zero = [](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::value && parsed.type() == Json::value_t::number_integer &&
            parsed == 0) {
            parsed = -0.0;
        }
        return true;
    };
    // Passing false disables exceptions, so a refused text yields a discarded value, tested on the
    // next line.
    Json tree = Json::parse(text, minus_zero, false);
    if (tree.is_discarded()) return std::nullopt;
    return tree;
}

// Damaged copies of one document, byte by byte. Each is refused with a named fault and its
// position, or read into the very tree that nlohmann's strict parser makes of it; and the two
// refuse the same texts (but for the zero byte, which nlohmann takes for the end of the input).
TEST(JsonParse, DamagedDocumentsGetANamedFault) {
    // The document holds each JSON value kind, escapes including a surrogate pair, raw multi-byte
    // UTF-8, a newline between members, an empty key, "-0" and an exponent. Damage at each byte
    // therefore reaches many different parser states.
    const std::string document =
        "{\"a\":[1,-2,3.5e-1,true,false,null],\"s\":\"x\\\"\\u00e9\\ud83d\\ude00\xC3\xA9\",\n"
        "\"o\":{\"\":{}},\"n\":-0,\"e\":1E+2}";
    // The undamaged document must parse; otherwise every variant would be compared against a
    // broken base.
    ASSERT_TRUE(parse_json(document).ok());
    // sizeof counts the literal's terminating zero, hence the minus one; the zero byte at the
    // start is kept because the string is built with an explicit length.
    static const char kBytes[] = "\0 \t\n\"\\/,:[]{}-+.eE0159abfnrtu\x7F\x80\xC3\xFF";
    const std::string bytes(kBytes, sizeof kBytes - 1);
    std::size_t refused = 0;
    // Accepted texts must produce exactly the reference tree, compared through dump(). Refused
    // texts must name a specific fault with its position, not a generic prefix.
    auto check = [&](const std::string& text) {
        auto parsed = parse_json(text);
        const std::optional<Json> reference = reference_tree(text);
        if (parsed) {
            ASSERT_TRUE(reference.has_value()) << text;
            EXPECT_EQ(parsed->dump(), reference->dump()) << text;
            return;
        }
        ++refused;
        // rfind from position 0 tests only whether the message starts with that prefix.
        EXPECT_EQ(parsed.error().rfind("invalid JSON", 0), std::string::npos) << text;
        EXPECT_NE(parsed.error().find(" at line "), std::string::npos) << text;
        // Only texts holding a zero byte are exempt, so they alone may be refused here yet
        // accepted by the reference.
        if (text.find('\0') == std::string::npos) {
            EXPECT_FALSE(reference.has_value()) << text << ": " << parsed.error();
        }
    };
    // at runs up to and including document.size(), so cuts and insertions also happen at the very
    // end. Deletion and replacement need a byte at that position, hence the guards. For n bytes
    // and B tried bytes, this checks n+1 cuts, n deletions, (n+1)·B insertions and n·B changes.
    for (std::size_t at = 0; at <= document.size(); ++at) {
        check(document.substr(0, at));  // cut short
        if (at < document.size()) check(document.substr(0, at) + document.substr(at + 1));
        for (char b : bytes) {
            check(document.substr(0, at) + b + document.substr(at));  // a byte added
            if (at < document.size()) {
                std::string changed = document;
                changed[at] = b;  // a byte changed
                check(changed);
            }
        }
    }
    // The n proper prefixes are all refused because the object is never closed, so this bound
    // requires at least one refusal from the other kinds of damage.
    EXPECT_GT(refused, document.size());
}

// With 128 levels accepted, the 129th opener is the fault. For brackets that is column 129. Each
// object level is the five bytes {"a":, so its 129th brace sits at column 128·5+1 = 641.
TEST(JsonParse, NestingIsLimitedWithoutCrashing) {
    const std::size_t limit = 128;
    auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
        std::string s;
        for (std::size_t i = 0; i < depth; ++i) s += open;
        s += "0";
        for (std::size_t i = 0; i < depth; ++i) s += close;
        return s;
    };
    EXPECT_TRUE(parse_json(nested(limit, "[", "]")).ok());
    EXPECT_TRUE(parse_json(nested(limit, "{\"a\":", "}")).ok());
    EXPECT_EQ(parse_error_of(nested(limit + 1, "[", "]")),
              "recursion limit exceeded at line 1 column 129");
    EXPECT_EQ(parse_error_of(nested(limit + 1, "{\"a\":", "}")),
              "recursion limit exceeded at line 1 column 641");
    // Far deeper, and never closed: still an error, not a crash.
    EXPECT_EQ(parse_error_of(std::string(1000000, '[')),
              "recursion limit exceeded at line 1 column 129");
    // A syntax fault before the limit is reached is reported as what it is.
    EXPECT_EQ(parse_error_of("[[x" + std::string(500, '[')), "expected value at line 1 column 3");
}

// Non-negative integers up to UINT64_MAX stay unsigned and negative ones down to INT64_MIN stay
// signed. Fractions, exponents, integers beyond either bound and "-0" become doubles.
TEST(JsonParse, NumbersTakeTheirThreeForms) {
    struct NumberCase {
        std::string text;
        Json::value_t type;
    };
    const std::vector<NumberCase> cases = {
        {"0", Json::value_t::number_unsigned},
        {"18446744073709551615", Json::value_t::number_unsigned},
        {"18446744073709551616", Json::value_t::number_float},
        {"-1", Json::value_t::number_integer},
        {"-9223372036854775808", Json::value_t::number_integer},
        {"-9223372036854775809", Json::value_t::number_float},
        {"5.0", Json::value_t::number_float},
        {"5e0", Json::value_t::number_float},
        {"-0", Json::value_t::number_float},
        {"-0.0", Json::value_t::number_float},
        {"1e-400", Json::value_t::number_float},  // too small: zero, not an error
    };
    for (const auto& c : cases) {
        auto parsed = parse_json(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->type(), c.type) << c.text;
    }
    // get_ptr of the stored type reads the extreme values without any conversion, showing that
    // they were kept exactly.
    EXPECT_EQ(*parse_json("18446744073709551615")->get_ptr<const Json::number_unsigned_t*>(),
              UINT64_MAX);
    EXPECT_EQ(*parse_json("-9223372036854775808")->get_ptr<const Json::number_integer_t*>(),
              INT64_MIN);
}

TEST(JsonParse, MinusZeroIsTheDoubleWithTheSignBit) {
    for (const char* text : {"-0", "[-0]", "{\"a\":-0}"}) {
        auto parsed = parse_json(text);
        ASSERT_TRUE(parsed.ok()) << text;
        const Json* node = &*parsed;
        // Arrays step to their first element and objects to member "a", so all three texts reach
        // the same number.
        if (node->is_array()) node = &(*node)[0];
        if (node->is_object()) node = &(*node)["a"];
        const auto* value = node->get_ptr<const Json::number_float_t*>();
        ASSERT_NE(value, nullptr) << text;
        // 0.0 and -0.0 compare equal, so this check alone cannot tell them apart; signbit does.
        EXPECT_EQ(*value, 0.0);
        EXPECT_TRUE(std::signbit(*value)) << text;
    }
    // Plain zero stays an unsigned integer.
    EXPECT_TRUE(parse_json("0")->is_number_unsigned());
}

TEST(JsonParse, RepeatedKeysKeepTheLastValue) {
    auto parsed = parse_json(R"({"a":1,"b":true,"a":{"x":[1,2]},"a":[3]})");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // Two members remain because a repeated key replaces the earlier value instead of adding a
    // member.
    EXPECT_EQ(parsed->size(), 2u);
    EXPECT_EQ((*parsed)["a"], Json::parse("[3]"));
    // Also where the earlier value was a container that is still being filled in the tree.
    auto nested = parse_json(R"({"a":{"b":1,"b":2},"a":{"c":3}})");
    ASSERT_TRUE(nested.ok());
    EXPECT_EQ(*nested, Json::parse(R"({"a":{"c":3}})"));
}

TEST(JsonParse, MembersAreVisitedInAscendingByteOrder) {
    auto parsed = parse_json(
        "{\"depot_id\":1,\"b\":2,\"depot\":3,\"\xC3\xA9\":4,\"B\":5,\"\":6,\"a\\u0000\":7,\"a\":"
        "8}");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    std::vector<std::string> keys;
    for (const auto& item : parsed->items()) keys.push_back(item.key());
    // This is plain byte order. The empty key comes first, uppercase B (0x42) precedes every
    // lowercase key, "a" precedes "a\0" as its prefix, "depot" precedes "depot_id", and the key
    // starting with byte 0xC3 comes after all ASCII keys.
    const std::vector<std::string> expected = {
        "", "B", "a", std::string("a\0", 2), "b", "depot", "depot_id", "\xC3\xA9",
    };
    EXPECT_EQ(keys, expected);
}

TEST(JsonParse, AcceptsOneValueInWhiteSpace) {
    // Space, tab, carriage return and newline surround the value. Unicode escapes become raw UTF-8
    // bytes and \/ becomes a slash.
    auto parsed = parse_json(" \t\r\n{\"s\":\"\\u00e9\\ud83d\\ude00\\/\\n\",\"n\":null} \r\n\t");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ((*parsed)["s"], "\xC3\xA9\xF0\x9F\x98\x80/\n");
    EXPECT_TRUE((*parsed)["n"].is_null());
    // An escaped zero yields a one-byte string holding zero, not an empty string.
    EXPECT_EQ(*parse_json("\"\\u0000\""), std::string("\0", 1));
    // Raw multi-byte UTF-8 that is valid passes through byte for byte.
    EXPECT_EQ(*parse_json("\"caf\xC3\xA9 \xF4\x8F\xBF\xBF\""), "caf\xC3\xA9 \xF4\x8F\xBF\xBF");
}

// Pairs a JSON text with the exact describe_node output expected for its parsed tree.
struct Description {
    std::string json;
    std::string expected;
};

TEST(DescribeNode, DescribesEachKindOfNode) {
    // Integers read as "integer" whether stored signed or unsigned. Floats switch from full digits
    // with ".0" to exponent form between 1e15 and 1e16.
    const std::vector<Description> cases = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-1", "integer `-1`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"[]", "sequence"},
        {"[1,2]", "sequence"},
        {"{}", "map"},
        {"{\"a\":1}", "map"},
        // Floating point: shortest digits that read back, whole values with ".0".
        {"5.0", "floating point `5.0`"},
        {"5e0", "floating point `5.0`"},
        {"1.5", "floating point `1.5`"},
        {"0.1", "floating point `0.1`"},
        {"-0", "floating point `-0.0`"},
        {"0.0", "floating point `0.0`"},
        {"-2.5", "floating point `-2.5`"},
        {"123.456", "floating point `123.456`"},
        {"1e15", "floating point `1000000000000000.0`"},
        {"1e16", "floating point `1e+16`"},
        {"1e300", "floating point `1e+300`"},
        {"0.00001", "floating point `0.00001`"},
        {"1.5e-7", "floating point `1.5e-7`"},
        {"18446744073709551616", "floating point `1.8446744073709552e+19`"},
        // Strings: quoted, with the escapes of a debugging view.
        {R"("abc")", R"(string "abc")"},
        {R"("")", R"(string "")"},
        {R"("a\"b\\c")", R"(string "a\"b\\c")"},
        {R"("\n\r\t\u0000")", R"(string "\n\r\t\0")"},
        {R"("\u0001\u001f\u007f")", R"(string "\u{1}\u{1f}\u{7f}")"},
        {R"("\u202e\u200b\ufeff\u2028")", R"(string "\u{202e}\u{200b}\u{feff}\u{2028}")"},
        {R"("caf\u00e9 \ud83d\ude00 '/")", "string \"caf\xC3\xA9 \xF0\x9F\x98\x80 '/\""},
    };
    for (const auto& c : cases) {
        // Each input goes through parse_json first, so the node described has the type the parser
        // picks; for example, "-0" is described as floating point.
        auto node = parse_json(c.json);
        ASSERT_TRUE(node.ok()) << c.json;
        EXPECT_EQ(describe_node(*node), c.expected) << c.json;
    }
}

TEST(DescribeNode, BytesThatAreNotUtf8AreShownInHex) {
    // Only a tree built in code can hold such a string; the description still stays readable.
    EXPECT_EQ(describe_node(Json(std::string("a\xFF"
                                             "b"))),
              R"(string "a\xffb")");
}

}  // namespace
}  // namespace vorn::client
