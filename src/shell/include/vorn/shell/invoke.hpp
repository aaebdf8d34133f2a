#pragma once
// The application's own commands, as the shell hands them over.
#include "vorn/commands/invocation.hpp"

namespace vorn::shell {

// The application's invoke handler: takes the call and returns true, or false for a name it
// does not know. Holds no state; may be called again while earlier calls still run.
using InvokeHandler = bool (*)(commands::Invocation);

}  // namespace vorn::shell
