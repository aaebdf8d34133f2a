#pragma once
#include "vorn/commands/invocation.hpp"

namespace vorn::commands {

// Starts the handler of one of the 41 console commands and returns true, or returns false
// for any other name (the caller then rejects with "Command {} not found"). Exact and
// allocation-free matching; callable from any thread.
bool dispatch_command(Invocation invocation);

}  // namespace vorn::commands
