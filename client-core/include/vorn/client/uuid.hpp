#pragma once
// 128-bit identifiers: read from the four standard text forms, written as lower-case
// hyphenated text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vorn/base/result.hpp"

namespace vorn::client {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};
    friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Accepts 32 hex digits, the 8-4-4-4-12 hyphenated form, that form in braces, and that form
// after "urn:uuid:"; digits of either case. The error is the parser's description of the fault
// ("invalid length: found 0", "invalid character: found `x` at 3", ...), without the
// "UUID parsing failed: " prefix, which the caller adds.
base::Result<Uuid> parse_uuid(std::string_view text);

// The written form's length.
inline constexpr std::size_t kUuidTextLength = 36;

// The written form into `out`, which has room for kUuidTextLength characters: lower-case hex,
// hyphens after the 8th, 12th, 16th and 20th digit. Nothing is allocated.
void write_uuid(const Uuid& id, char* out);

// The written form as a string.
std::string to_string(const Uuid& id);

}  // namespace vorn::client
