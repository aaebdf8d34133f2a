/*
 * Turns UUID text into 16 bytes and back. Four forms are accepted: 32 bare hex digits, 36
 * characters grouped 8-4-4-4-12 by hyphens, that form in braces, and that form after "urn:uuid:".
 * parse_uuid picks the form by total length and wrapper and passes the bare body to parse_body.
 * parse_body checks characters, then the hyphen count, then group lengths, in that order, before
 * from_digits packs the digit pairs into bytes. write_uuid and to_string produce the hyphenated
 * form.
 */
#include "vorn/client/uuid.hpp"

#include <array>
#include <string>

#include "vorn/base/text.hpp"

using vorn::base::decode_utf8;
using vorn::base::err;
using vorn::base::hex_digit_value;
using vorn::base::kHexDigits;
using vorn::base::Result;

namespace vorn::client {
namespace {

std::string found_length(std::size_t n) {
    return "invalid length: found " + std::to_string(n);
}

// The character that starts at byte `at`, whole (a multi-byte UTF-8 sequence stays one piece);
// a byte that starts no character, alone.
std::string char_at(std::string_view text, std::size_t at) {
    // decode_utf8 gives length 0 for a byte that starts no sequence, and the fallback to one byte
    // keeps the quoted character non-empty and on that byte.
    const std::size_t length = decode_utf8(text.substr(at)).length;
    return std::string(text.substr(at, length == 0 ? 1 : length));
}

Uuid from_digits(std::string_view digits) {
    Uuid id;
    for (std::size_t i = 0; i < 16; ++i) {
        // Each pair of hex digits makes one byte, high nibble first: "a5" gives 10*16+5 = 165.
        // Callers must have checked all 32 digits first.
        id.bytes[i] = static_cast<std::uint8_t>(hex_digit_value(digits[2 * i]) * 16 +
                                                hex_digit_value(digits[2 * i + 1]));
    }
    return id;
}

// Checks one candidate body (without braces or prefix); `offset` is where it starts in the
// original text, so that positions in errors count from the start of what was given.
Result<Uuid> parse_body(std::string_view body, std::size_t offset) {
    std::size_t hyphens = 0;
    // Characters are checked before any length or group rule, so "12g4" reports the `g` at its
    // index plus `offset` rather than a bad length.
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '-') {
            ++hyphens;
        } else if (hex_digit_value(c) < 0) {
            return err("invalid character: found `" + char_at(body, i) + "` at " +
                       std::to_string(i + offset));
        }
    }
    if (hyphens == 0) {
        if (body.size() != 32) return err(found_length(body.size() + offset));
        return from_digits(body);
    }
    // Any hyphen count other than 0 or 4 is a count error, reported as groups: 2 hyphens gives
    // "found 3".
    if (hyphens != 4) {
        return err("invalid group count: expected 5, found " + std::to_string(hyphens + 1));
    }
    static constexpr std::size_t kGroups[5] = {8, 4, 4, 4, 12};
    std::array<char, 32> digits{};
    std::size_t filled = 0;
    std::size_t start = 0;
    for (std::size_t g = 0; g < 5; ++g) {
        // The last group has no hyphen after it, so npos stands for the body's end. With exactly 4
        // hyphens and every length matching 8-4-4-4-12, the body is 36 characters and exactly 32
        // digits land in `digits`. Adjacent hyphens make a group of length 0, which fails here.
        std::size_t end = body.find('-', start);
        if (end == std::string_view::npos) end = body.size();
        std::size_t len = end - start;
        if (len != kGroups[g]) {
            return err("invalid group length in group " + std::to_string(g) + ": expected " +
                       std::to_string(kGroups[g]) + ", found " + std::to_string(len));
        }
        body.copy(digits.data() + filled, len, start);
        filled += len;
        start = end + 1;
    }
    return from_digits(std::string_view(digits.data(), digits.size()));
}

}  // namespace

Result<Uuid> parse_uuid(std::string_view text) {
    const std::size_t n = text.size();
    // The longest accepted form is the "urn:uuid:" one, 9 plus 36 = 45 characters, and an empty
    // text fails as a length error.
    if (n == 0 || n > 45) return err(found_length(n));
    // Braces and the urn prefix are recognised only at these exact total lengths. Any other text
    // holding them falls to the character scan below, which reports the brace or the prefix's
    // first letter as invalid.
    if (n == 38 && text.front() == '{' && text.back() == '}') {
        return parse_body(text.substr(1, 36), 1);
    }
    constexpr std::string_view kUrn = "urn:uuid:";
    if (n == 45 && text.substr(0, kUrn.size()) == kUrn) {
        return parse_body(text.substr(kUrn.size()), kUrn.size());
    }
    // Here "abc" gives "invalid length: found 3", while "12-34" has a hyphen, reaches parse_body,
    // and fails with "expected 5, found 3" groups.
    if (n != 32 && n != 36) {
        // Scan for the first bad character first, then report the length.
        for (std::size_t i = 0; i < n; ++i) {
            if (text[i] != '-' && hex_digit_value(text[i]) < 0) {
                return err("invalid character: found `" + char_at(text, i) + "` at " +
                           std::to_string(i));
            }
        }
        std::size_t hyphens = 0;
        for (char c : text) hyphens += c == '-';
        if (hyphens == 0) return err(found_length(n));
    }
    return parse_body(text, 0);
}

void write_uuid(const Uuid& id, char* out) {
    for (std::size_t i = 0; i < 16; ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 layout. That is 32 digits
        // and 4 hyphens, 36 characters with no terminator, so `out` must have room for all 36.
        if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
        *out++ = kHexDigits[id.bytes[i] >> 4];
        *out++ = kHexDigits[id.bytes[i] & 0xF];
    }
}

std::string to_string(const Uuid& id) {
    // The string is sized up front and then filled in place by write_uuid.
    std::string out(kUuidTextLength, '\0');
    write_uuid(id, out.data());
    return out;
}

}  // namespace vorn::client
