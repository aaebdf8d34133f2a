#pragma once
// The JSON value tree and the parser that builds it.
//
// The tree is nlohmann::json: objects keep one value per key (the last one in the text) and
// visit their members in ascending byte order of the keys; numbers are held as unsigned 64-bit,
// signed 64-bit or double, and "-0" is the double -0.0. The parser is our own and keeps to
// strict JSON; its errors carry our own texts ("EOF while parsing a value at line 1 column 0",
// "expected value at line 1 column 1", "trailing characters at line 1 column 5"), never a
// piece of the body.
#include <nlohmann/json.hpp>
#include <string_view>

#include "vorn/client/result.hpp"

namespace vorn::client {

using Json = nlohmann::json;

// Parses exactly one JSON value surrounded by nothing but white space. Never throws.
Result<Json> parse_json(std::string_view text);

}  // namespace vorn::client
