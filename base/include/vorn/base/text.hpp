#pragma once
// Small pieces of text handling that every layer shares: ASCII case and blanks, hex digits,
// percent-escapes and UTF-8 characters. Header-only, as the whole base is, so that the build's
// own tools can use it without linking a library.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::base {

// ASCII case: only 'A' to 'Z' fold, to 'a' to 'z'. Every other byte, those of UTF-8 characters
// too, stays as it is, whatever the locale.
constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string to_ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Equal but for ASCII case, as header names, media types and HTML tag names compare.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

constexpr bool ascii_iends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

// Space and horizontal tab: the blanks that HTTP allows around a header value. Line breaks and
// the other white space are not blanks.
constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

constexpr std::string_view trim_trailing_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

constexpr std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return trim_trailing_blanks(text);
}

// The lower-case hex digits, by value: kHexDigits[0xA] is 'a'.
inline constexpr char kHexDigits[] = "0123456789abcdef";
// The upper-case ones: kHexDigitsUpper[0xA] is 'A'.
inline constexpr char kHexDigitsUpper[] = "0123456789ABCDEF";

// The value of a hex digit of either case; -1 for any other character.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `text` with each "%" that two hex digits (of either case) follow, and the two digits, made the
// byte they spell. Any other "%" stays as it is, and so does "+". The bytes come out as they
// are, whatever they spell: a caller that wants text checks them.
inline std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit_value(text[i + 1]);
            const int low = hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// One UTF-8 character at the start of a text. Only the well-formed sequences count: the
// shortest form of a code point up to U+10FFFF that is not a surrogate.
struct Utf8Char {
    std::uint32_t code_point = 0;  // when well-formed
    std::size_t length = 0;        // its bytes, 1 to 4; 0 when the text starts no character
    // When the text starts no character: the offset of the first byte that does not fit,
    // 0 for a byte that cannot begin one, the text's size when the text ends inside one. The
    // bytes before it (at least one) are the longest piece that no character can be made of.
    std::size_t fault = 0;
};

// `text` must not be empty.
constexpr Utf8Char decode_utf8(std::string_view text) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1, 0};
    std::size_t length;
    std::uint32_t code_point;
    // The first continuation byte has a narrower range after some leads: that is what rules
    // out overlong forms, surrogates and code points above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {0, 0, 0};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (k >= text.size()) return {0, 0, k};
        const unsigned char c = byte(k);
        if (c < low || c > high) return {0, 0, k};
        low = 0x80;
        high = 0xBF;
        code_point = (code_point << 6) | (c & 0x3F);
    }
    return {code_point, length, 0};
}

}  // namespace vorn::base
