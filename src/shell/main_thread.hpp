#pragma once
// Handing work to the process's main thread, which owns the window, the web view and the
// event loop.
#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

#include "callback_guard.hpp"

namespace vorn::shell {

inline bool on_main_thread() {
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

// Runs `fn` on the main thread: at once when called there, otherwise from a later turn of the
// main loop. From any other thread it is always queued, also while the main loop is between
// turns or not running (when g_main_context_invoke would run it on the calling thread). An
// exception that escapes `fn` there is dropped, never thrown into the main loop.
template <class F>
void run_on_main(F fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // Work that must answer someone does so itself when it fails; here an exception
            // only has to stay out of the main loop.
            guard_callback([data] { (*static_cast<F*>(data))(); }, [](const char*) {});
            return G_SOURCE_REMOVE;
        },
        new F(std::move(fn)), [](gpointer data) { delete static_cast<F*>(data); });
}

}  // namespace vorn::shell
