#pragma once
// Start-up figures that a program built on the shell sees.
#include <cstddef>

namespace vorn::shell {

// The stack of the thread that builds the configuration.
inline constexpr std::size_t kStartupStackSize = 8u * 1024u * 1024u;  // 8 MiB
// The exit status after a fatal start-up failure.
inline constexpr int kFatalExitCode = 101;

}  // namespace vorn::shell
