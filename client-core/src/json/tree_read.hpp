#pragma once
// The tree path of a reply body: its text parsed into the value tree and read into records, with
// every error text. (The fast reader, fast.hpp, takes the bodies it reads cleanly first.)
//
// Neither ends its caller on a failed allocation: memory running out, in the parser or in the
// reading, is a fault like any other, and the tree is torn down without allocating.
#include <string>
#include <string_view>
#include <vector>

#include "json/memory.hpp"
#include "vorn/base/result.hpp"

namespace vorn::client {

struct TreeReadError {
    // A fault of the text itself (its syntax, the memory limit, memory running out), which the
    // client reports as "Failed to read JSON: {}"; otherwise a reading error.
    bool in_text = false;
    std::string message;
};

// parse_json, then json_read_record. The body is released once the tree holds it.
template <class R>
base::Result<R, TreeReadError> json_tree_read_record(std::string& body,
                                                     std::size_t limit = json_memory::kLimit);

// The outcome of parse_json and then json_read_list, but read one element's tree at a time:
// the text is checked whole first (so a syntax fault anywhere comes before any reading error),
// then each element is parsed, read and torn down in turn, so that a long list never has a
// tree of its own. The records and the element being read are held to the memory limit.
// (`limit` is another limit than a reply's, for tests.)
template <class R>
base::Result<std::vector<R>, TreeReadError> json_tree_read_list(
    std::string_view body, std::size_t limit = json_memory::kLimit);

}  // namespace vorn::client
