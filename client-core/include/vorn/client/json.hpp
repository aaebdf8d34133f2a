#pragma once
// The JSON value tree and the parser that builds it.
//
// The tree is nlohmann::json: objects keep one value per key (the last one in the text) and
// visit their members in ascending byte order of the keys; numbers are held as unsigned 64-bit,
// signed 64-bit or double, and "-0" is the double -0.0. The parser is our own and keeps to
// strict JSON; its errors carry our own texts ("EOF while parsing a value at line 1 column 0",
// "expected value at line 1 column 1", "trailing characters at line 1 column 5"), never a
// piece of the body.
//
// What one parse builds is held to a memory limit (the tree of a few hundred MiB of text can take
// many times that): past it, and where an allocation fails, the parse fails with a text of its
// own and nothing of the tree is left.
#include <nlohmann/json.hpp>
#include <string_view>

#include "vorn/base/result.hpp"

namespace vorn::client {

using Json = nlohmann::json;

// Parses exactly one JSON value surrounded by nothing but white space. Throws nothing but
// std::bad_alloc, and that only when memory is so short that not even the error text can be
// made.
base::Result<Json> parse_json(std::string_view text);

// A command call's message, `{"cmd":...,"args":{...}}`, parsed as parse_json does, except that
// a value written "-0" outside any argument's own value is the integer 0: a command's argument
// of an integer kind takes a number written without fraction or exponent as an integer. Inside
// an argument's value (a settings record) "-0" is the double -0.0, as in every reply.
base::Result<Json> parse_json_call(std::string_view text);

// Empties `tree` (it is null afterwards) without allocating, leaves first. nlohmann's own
// destructor allocates a stack to take a nested tree apart, which cannot fail quietly when
// memory has run out; a tree that may be large is dropped through this.
void release_json(Json& tree) noexcept;

}  // namespace vorn::client
