#pragma once
// The commands suite's program watches its operator new (allocations.cpp): a test can count
// what a thread allocates, and make one allocation of a thread fail.
#include <cstddef>

namespace vorn::commands::fixtures {

// Allocations the calling thread has made so far.
std::size_t allocations_on_this_thread();

// The allocation the calling thread makes after `skipped` more, and that one only, fails: a
// throwing new throws std::bad_alloc, a non-throwing one returns null. Ends with the object.
class FailOneAllocation {
  public:
    explicit FailOneAllocation(std::size_t skipped);
    ~FailOneAllocation();
    FailOneAllocation(const FailOneAllocation&) = delete;
    FailOneAllocation& operator=(const FailOneAllocation&) = delete;

    // Whether the allocation it was set for came, and failed.
    bool failed() const;
};

}  // namespace vorn::commands::fixtures
