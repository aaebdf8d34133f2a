#pragma once
// Process start-up: `main` calls `app_main`, which calls `run_app`; run_app fixes what the
// console runs with and hands it to `run_shell`, which runs the shell until the window closes.
// Test builds call `run_shell` with a setup of their own.
#include <cstddef>
#include <string>

#include "vorn/shell/asset_table.hpp"
#include "vorn/shell/constants.hpp"
#include "vorn/shell/invoke.hpp"

namespace vorn::shell {

// Runs the console: the embedded front end, the built-in constants and `dispatch_command` as
// the invoke handler. Ends the process: 0 when the window is closed, 101 after a fatal
// start-up failure. Must run on the process's main thread.
[[noreturn]] void run_app();

// The stack of the thread that builds the configuration.
inline constexpr std::size_t kStartupStackSize = 8u * 1024u * 1024u;  // 8 MiB

// What run_app fixes, open to tests and test builds.
struct ShellSetup {
    const AssetTable* assets = nullptr;
    AppConstants constants;
    InvokeHandler invoke = nullptr;
    std::size_t startup_stack = kStartupStackSize;
    // Test builds only: the one CA file the self-update service trusts in place of the
    // system's trust store. The program as shipped leaves it empty.
    std::string update_ca_file;
};

// Adds the application's plugins (opener, updater, process), builds the configuration from
// `setup` on the start-up thread and runs the window with it. Ends the process as run_app does.
[[noreturn]] void run_shell(const ShellSetup& setup);

}  // namespace vorn::shell
