// The console's own start, between `main` and the shell: what the program as shipped runs with
// (the embedded front end, the built-in constants and the command dispatcher as the invoke
// handler). Test builds give run_shell a setup of their own instead.
#include "vorn/client/descriptor_limit.hpp"
#include "vorn/commands/dispatch.hpp"
#include "vorn/shell/run.hpp"
#include "vorn/shell/ui_assets.hpp"

namespace vorn::shell {

void run_app() {
    vorn::client::raise_descriptor_limit();
    ShellSetup setup;
    setup.assets = &embedded_assets();
    setup.constants = built_in_constants();
    setup.invoke = &commands::dispatch_command;
    run_shell(setup);
}

}  // namespace vorn::shell
