// A test build of the console's shell for the self-update tests: a page that runs the update
// flow in place of the console's front end, the test invoke handler, a version of its own
// (VORN_TEST_APP_VERSION), and the update feed, key and trusted CA file taken from the
// environment (VORN_TEST_UPDATE_ENDPOINT, VORN_TEST_UPDATE_PUBKEY, VORN_TEST_UPDATE_CA_FILE).
// Only this test program reads them; the console's own build fixes its feed and key and trusts
// the system's certificates.
#include <cstdlib>

#include "test_dispatcher.hpp"
#include "vorn/shell/run.hpp"

namespace vorn::shell::fixtures {
const AssetTable& update_page_assets();
}

int main() {
    vorn::shell::ShellSetup setup;
    setup.assets = &vorn::shell::fixtures::update_page_assets();
    setup.constants = vorn::shell::built_in_constants();
    setup.constants.version = VORN_TEST_APP_VERSION;
    if (const char* v = std::getenv("VORN_TEST_UPDATE_ENDPOINT"))
        setup.constants.update_endpoint = v;
    if (const char* v = std::getenv("VORN_TEST_UPDATE_PUBKEY")) setup.constants.update_pubkey = v;
    if (const char* v = std::getenv("VORN_TEST_UPDATE_CA_FILE")) setup.update_ca_file = v;
    setup.invoke = &vorn::shell::fixtures::test_dispatch;
    vorn::shell::run_shell(setup);
}
