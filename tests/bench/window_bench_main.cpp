// The console's shell, window and real commands with a benchmark page in place of the
// console's front end. The page times list_users calls one after another through the web
// view's bridge, then one very long list, and reports what it saw with `report` (one
// "REPORT {json}" line on standard output); `stall` gives the main loop's longest gap.
//   VORN_BENCH_SERVER       the server's address (fake-vorn with a hundred users)
//   VORN_BENCH_LARGE_SERVER a server with a very long user list (optional)
//   VORN_BENCH_CALLS        calls to time (default 200)
#include <cstdlib>
#include <string>
#include <string_view>

#include "test_dispatcher.hpp"
#include "vorn/commands/dispatch.hpp"
#include "vorn/shell/run.hpp"

namespace vorn::shell::fixtures {
const AssetTable& window_bench_assets();
}

namespace {

std::string env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

bool bench_dispatch(vorn::commands::Invocation invocation) {
    const std::string_view name = invocation.name;
    if (name == "report" || name == "stall") {
        return vorn::shell::fixtures::test_dispatch(std::move(invocation));
    }
    if (name == "bench_config") {
        vorn::client::Json config{{"server", env("VORN_BENCH_SERVER", "")},
                                  {"large", env("VORN_BENCH_LARGE_SERVER", "")},
                                  {"calls", std::atoi(env("VORN_BENCH_CALLS", "200").c_str())}};
        invocation.reply.resolve(config.dump());
        return true;
    }
    return vorn::commands::dispatch_command(std::move(invocation));
}

}  // namespace

int main() {
    vorn::shell::ShellSetup setup;
    setup.assets = &vorn::shell::fixtures::window_bench_assets();
    setup.constants = vorn::shell::built_in_constants();
    setup.invoke = &bench_dispatch;
    vorn::shell::run_shell(setup);
}
