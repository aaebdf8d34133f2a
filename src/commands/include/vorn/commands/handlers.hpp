#pragma once
// The 41 command handlers, declared once in one table (name, argument keys and kinds in read
// order, blocking body, reply writer) and run by one shared frame:
//   1. read the arguments in order; the first that fails rejects the call, nothing is sent;
//   2. move the values into the blocking body and run it on the blocking pool;
//   3. back on a worker, write the result as compact JSON, or reject with the body's text
//      ("task failed: {}" when the body threw).
#include <cstddef>
#include <string_view>

#include "vorn/commands/invocation.hpp"

namespace vorn::commands {

inline constexpr std::size_t kCommandCount = 41;

// The command names in table order.
std::string_view command_name(std::size_t index);

// Starts command `index` as a detached task on the run time's workers.
void start_handler(std::size_t index, Invocation invocation);

}  // namespace vorn::commands
