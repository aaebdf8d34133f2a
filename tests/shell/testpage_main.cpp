// The console's shell with the shell's test page embedded in place of the console's front end,
// and the test invoke handler in place of the console's commands. Everything else — start-up,
// configuration, window, web view, asset protocol, bridge, permissions and plugins — is the
// program's own code.
#include "test_dispatcher.hpp"
#include "vorn/shell/run.hpp"

namespace vorn::shell::fixtures {
const AssetTable& test_page_assets();
}

int main() {
    vorn::shell::ShellSetup setup;
    setup.assets = &vorn::shell::fixtures::test_page_assets();
    setup.constants = vorn::shell::built_in_constants();
    setup.invoke = &vorn::shell::fixtures::test_dispatch;
    vorn::shell::run_shell(setup);
}
