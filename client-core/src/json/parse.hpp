#pragma once
// The parser's other walks beside parse_json: checking a text without building anything (as
// parse_json would, or more strictly for the fast reader), and building a list's elements one
// at a time.
#include <cstddef>
#include <optional>
#include <string_view>

#include "json/memory.hpp"
#include "vorn/base/result.hpp"
#include "vorn/client/json.hpp"

namespace vorn::client {

// The root value of a text that parse_json takes.
struct JsonShape {
    bool array = false;
    std::size_t count = 0;  // a root array's elements
};

// parse_json with another memory limit than a reply's.
base::Result<Json> parse_json_within(std::string_view text, std::size_t limit);

// Checks `text` by parse_json's rules and builds nothing: parse_json's error text where it
// refuses the text (except the memory limit, which building nothing never meets).
base::Result<JsonShape> check_json(std::string_view text);

// Nesting that the fast reader's check declines: the tree path's own limit lies far deeper than
// any record, so declining earlier is safe.
inline constexpr std::size_t kJsonRecordDepth = 100;

// What the tree path's tree of a text would take at most, and that of the largest element of a
// root array, counted as memory.hpp counts them (without the room that a growing array
// gives back, and with every member of an object, also a repeated one).
struct JsonTreeSize {
    std::size_t tree_bytes = 0;
    std::size_t element_bytes = 0;
};

// Checks `text` by parse_json's rules, building nothing, for the fast reader: nothing where it
// refuses the text. Stricter than parse_json in two places only: nesting past kJsonRecordDepth,
// and a number whose double is out of range either way (parse_json refuses an infinite one and
// takes one that rounds to zero). A text it takes, parse_json takes.
std::optional<JsonTreeSize> check_json_strictly(std::string_view text);

// Takes each element of a root array in turn, while its tree is whole.
class JsonElementSink {
  public:
    enum class Next {
        More,      // the next element, please
        Stop,      // no more elements: the reading is over
        OverLimit  // the reading is past the memory limit
    };
    virtual ~JsonElementSink() = default;
    virtual Next take(Json& element) = 0;
};

// Builds the elements of `text`'s root array one at a time, each into a tree of its own that is
// handed to `sink` and then torn down, so that a long list never has a tree as a whole. `text`
// must have passed check_json with an array at its root. Fails with the memory limit's text
// when the element trees and what `sink` counts in `budget` pass the budget's limit, and with
// the out-of-memory text when an allocation fails (in the parser or in `sink`).
base::Result<base::Unit> parse_json_elements(std::string_view text, JsonElementSink& sink,
                                             json_memory::Budget& budget);

}  // namespace vorn::client
