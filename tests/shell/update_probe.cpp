// A stand-in for the program in the self-update tests: it only tells its version.
#include <cstdio>

int main() {
    std::puts(VORN_PROBE_VERSION);
}
