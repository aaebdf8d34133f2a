/*
 * Replaces the program's global operator new and delete with malloc/free wrappers that count each
 * allocation per thread. The same wrappers can make one chosen allocation fail. FailOneAllocation
 * arms the failure by storing the count at which it should fire, and counted_alloc checks every
 * allocation against it. All the state is thread_local, so another thread's allocations neither
 * move the count nor trip the failure.
 */
#include "allocations.hpp"

#include <cstdlib>
#include <new>

namespace {

// Every call through counted_alloc increments this, including the one made to fail.
thread_local std::size_t t_allocations = 0;
// The count at which the thread's next allocation fails (0: none), and whether it did.
thread_local std::size_t t_fail_at = 0;
thread_local bool t_failed = false;

void* counted_alloc(std::size_t size) noexcept {
    ++t_allocations;
    if (t_fail_at != 0 && t_allocations == t_fail_at) {
        // Clearing the target as it fires makes exactly one allocation fail per arming.
        t_fail_at = 0;
        t_failed = true;
        return nullptr;
    }
    // malloc(0) may return null, which callers would take as failure, so a zero-size request asks
    // for one byte.
    return std::malloc(size == 0 ? 1 : size);
}

void* counted_or_throw(std::size_t size) {
    if (void* p = counted_alloc(size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return counted_or_throw(size);
}
void* operator new[](std::size_t size) {
    return counted_or_throw(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_alloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_alloc(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace vorn::commands::fixtures {

std::size_t allocations_on_this_thread() {
    return t_allocations;
}

FailOneAllocation::FailOneAllocation(std::size_t skipped) {
    t_failed = false;
    // With 10 allocations made and skipped = 2, the target is 13: allocations 11 and 12 succeed
    // and the 13th fails.
    t_fail_at = t_allocations + skipped + 1;
}

FailOneAllocation::~FailOneAllocation() {
    // Disarms on scope exit, so a failure that never fired cannot hit code run after the test.
    t_fail_at = 0;
}

bool FailOneAllocation::failed() const {
    return t_failed;
}

}  // namespace vorn::commands::fixtures
