#pragma once
// The operator new of a test program that links this (vorn::allocation_watch) is watched: a test
// can count the allocations of its own thread, see the largest, and make memory run out from a
// given allocation on until something is freed.
#include <cstddef>
#include <functional>

namespace vorn::test {

struct AllocationWatch {
    std::size_t count = 0;    // allocations asked for
    std::size_t largest = 0;  // the largest of them
    // From this allocation on (counted from 1; 0 for never), memory has run out, until
    // something is freed.
    std::size_t run_out_at = 0;
    bool recovered = false;
};

// Runs `f` with the watch on; what `f` throws passes through, with the watch off.
AllocationWatch watched(const std::function<void()>& f, std::size_t run_out_at = 0);

}  // namespace vorn::test
