#pragma once
// Callbacks that GLib, GTK or WebKit call from their C code: no exception may unwind through
// those frames.
#include <exception>

namespace vorn::shell {

// The text of the exception being handled: its what(), or "unknown error".
inline const char* current_exception_text() noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Runs a callback's `body` and answers what it answers. When an exception escapes it, answers
// `on_failure(text)` instead, with the exception's text: that is where the callback settles
// what it owes (a request finished with an error, a navigation refused). `on_failure` must not
// throw; if it does, the process ends (std::terminate) rather than unwinding into C.
template <class Body, class OnFailure>
auto guard_callback(Body&& body, OnFailure&& on_failure) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        return on_failure(current_exception_text());
    }
}

}  // namespace vorn::shell
