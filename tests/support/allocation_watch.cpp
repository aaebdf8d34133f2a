/*
 * Replaces the global allocation and deallocation operators so that, while `watched` runs a
 * function, each operator new on that thread is counted and compared against the largest size so
 * far. Once the count reaches run_out_at, operator new throws std::bad_alloc until a watched
 * delete of a non-null pointer sets recovered. The array and nothrow forms all go through plain
 * operator new and delete, so each request counts once. The thread_local pointer joins the two
 * halves, and it is set only for the length of the call.
 */
#include "allocation_watch.hpp"

#include <cstdlib>
#include <new>

namespace {

thread_local vorn::test::AllocationWatch* watch = nullptr;

}  // namespace

void* operator new(std::size_t size) {
    if (vorn::test::AllocationWatch* w = watch) {
        ++w->count;
        if (size > w->largest) w->largest = size;
        // The count is raised before this check, so failed requests count too: with run_out_at 3,
        // allocations 1 and 2 succeed, and the third and all after it throw until a delete.
        if (w->run_out_at != 0 && w->count >= w->run_out_at && !w->recovered) {
            throw std::bad_alloc();
        }
    }
    // A zero-byte request still needs a distinct non-null pointer, so it asks malloc for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return ::operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept {
    if (vorn::test::AllocationWatch* w = watch;
        w != nullptr && p != nullptr && w->run_out_at != 0 && w->count >= w->run_out_at) {
        w->recovered = true;
    }
    std::free(p);
}
void operator delete[](void* p) noexcept {
    ::operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    ::operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    ::operator delete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    ::operator delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    ::operator delete(p);
}

namespace vorn::test {

AllocationWatch watched(const std::function<void()>& f, std::size_t run_out_at) {
    AllocationWatch w;
    w.run_out_at = run_out_at;
    struct On {
        explicit On(AllocationWatch& a) { watch = &a; }
        On(const On&) = delete;
        On& operator=(const On&) = delete;
        // The destructor also runs when `f` throws, so the watch is off again before the exception
        // reaches the caller.
        ~On() { watch = nullptr; }
    } on(w);
    f();
    return w;
}

}  // namespace vorn::test
