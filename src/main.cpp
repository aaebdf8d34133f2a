// The process entry of the console. `app_main` is the program's main function: it takes no
// arguments and only calls run_app. `main`, where the C++ run time starts, only calls app_main.
#include "vorn/shell/run.hpp"

namespace {

[[noreturn]] void app_main() {
    vorn::shell::run_app();
}

}  // namespace

int main() {
    app_main();
}
