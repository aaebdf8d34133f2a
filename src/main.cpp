// The process entry of the console.
#include "vorn/shell/run.hpp"

int main() {
    vorn::shell::run_app();
}
