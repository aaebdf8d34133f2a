#pragma once
// An invoke handler for the shell's own tests, standing in for the console's commands:
//   echo        answers its arguments
//   echo_later  answers its arguments from another thread, a little later
//   report      writes "REPORT <arguments as JSON>" as one line to standard output, answers null
//   users       answers, from another thread, a list of {"count": N} user records shaped like
//               list_users' reply (about 150 bytes each: 100 000 make some 15 MB)
//   stall       answers {"max_ms": M}: the longest the main loop went without running a 5 ms
//               timer since the previous `stall` call (the first call starts the watch)
// Any other name is not taken.
#include "vorn/commands/invocation.hpp"

namespace vorn::shell::fixtures {

bool test_dispatch(commands::Invocation invocation);

}  // namespace vorn::shell::fixtures
