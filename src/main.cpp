// The process entry of the console: the program's main function (app_main), which takes no
// arguments and only calls run_app.
#include "vorn/shell/run.hpp"

int main() {
    vorn::shell::run_app();
}
