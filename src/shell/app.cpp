// The console's own start: the embedded front end, the built-in constants and the command
// dispatcher as the invoke handler.
#include "vorn/commands/dispatch.hpp"
#include "vorn/shell/run.hpp"
#include "vorn/shell/ui_assets.hpp"

namespace vorn::shell {

void app_main() {
    run_app();
}

void run_app() {
    ShellSetup setup;
    setup.assets = &embedded_assets();
    setup.constants = built_in_constants();
    setup.invoke = &commands::dispatch_command;
    run_shell(setup);
}

}  // namespace vorn::shell
