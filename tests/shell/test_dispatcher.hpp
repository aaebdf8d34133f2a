#pragma once
// An invoke handler for the shell's own tests, standing in for the console's commands:
//   echo        answers its arguments
//   echo_later  answers its arguments from another thread, a little later
//   report      writes "REPORT <arguments as JSON>" as one line to standard output, answers null
// Any other name is not taken.
#include "vorn/commands/invocation.hpp"

namespace vorn::shell::testing {

bool test_dispatch(commands::Invocation invocation);

}  // namespace vorn::shell::testing
