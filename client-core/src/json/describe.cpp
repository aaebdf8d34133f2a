#include "json/describe.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "json/float_text.hpp"
#include "vorn/base/text.hpp"

using vorn::base::decode_utf8;
using vorn::base::kHexDigits;
using vorn::base::Utf8Char;

namespace vorn::client {
namespace {

// Lower-case hex without leading zeros; a 32-bit value needs at most 8 digits, so the 16-byte
// buffer always suffices and the error code can be ignored.
void append_hex(std::string& out, std::uint32_t value) {
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, 16);
    (void)ec;
    out.append(buf, end);
}

// Code points that a reader cannot see on the screen, or that turn the text around it:
// controls, invisible format characters, line and paragraph separators, non-characters.
bool non_printing(std::uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || cp == 0x061C || cp == 0x180E ||
           (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB) ||
           cp == 0xFFFE || cp == 0xFFFF;
}

std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Char character = decode_utf8(text.substr(i));
        if (character.length == 0) {
            // Not UTF-8 (only a tree built by hand can hold such bytes): the byte in hex.
            const auto byte = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0xF];
            // Only the one byte is consumed, so decoding starts again at the next byte and a
            // single bad byte never swallows valid text after it.
            ++i;
            continue;
        }
        switch (character.code_point) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            // A zero code point matches here before the default branch, so it prints as \0 even
            // though non_printing would also accept it.
            case 0:
                out += "\\0";
                break;
            default:
                if (non_printing(character.code_point)) {
                    out += "\\u{";
                    append_hex(out, character.code_point);
                    out += '}';
                } else {
                    out.append(text.substr(i, character.length));
                }
        }
        i += character.length;
    }
    out += '"';
    return out;
}

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string out;
    append_shortest_float(out, value);
    return out;
}

}  // namespace

std::string describe_node(const Json& node) {
    switch (node.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            // The switch has already matched the node's type, so get_ptr for that exact type
            // returns a pointer to the stored value.
            return *node.get_ptr<const Json::boolean_t*>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(*node.get_ptr<const Json::number_integer_t*>()) +
                   "`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(*node.get_ptr<const Json::number_unsigned_t*>()) +
                   "`";
        case Json::value_t::number_float:
            return "floating point `" + float_text(*node.get_ptr<const Json::number_float_t*>()) +
                   "`";
        case Json::value_t::string:
            return "string " + quoted_text(*node.get_ptr<const Json::string_t*>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        // A discarded node, like any type value outside the listed cases, ends up at "unit value"
        // below.
        case Json::value_t::discarded:
            break;
    }
    return "unit value";
}

}  // namespace vorn::client
