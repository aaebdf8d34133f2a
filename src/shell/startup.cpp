/*
 * Runs a callable on a new pthread with a chosen stack size, blocks until it ends, and turns the
 * failure text it returns or throws into a StartupFailure. The ThreadJob lives on the caller's
 * stack and stays valid because the thread is joined before run_thread_with_stack returns.
 * fail_start reports text and ends the process at once.
 */
#include "startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

using vorn::base::err;
using vorn::base::Result;
using vorn::base::Unit;

namespace vorn::shell {
namespace {

struct ThreadJob {
    const std::function<std::string()>* body;
    const char* name;
    // Empty means success; thread_main fills it from the body's answer or a caught exception.
    std::string failure;
};

void* thread_main(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    pthread_setname_np(pthread_self(), job->name);  // a label for debuggers; failure is harmless
    try {
        job->failure = (*job->body)();
    } catch (const std::exception& e) {
        job->failure = e.what();
        // An exception with an empty what() would otherwise read as success.
        if (job->failure.empty()) job->failure = "unknown error";
    } catch (...) {
        job->failure = "unknown error";
    }
    return nullptr;
}

std::string system_error_text(int code) {
    char buf[256];
    // The GNU strerror_r returns the text, which need not be in buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    // For example, code 12 becomes the system's text followed by " (os error 12)".
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

Result<Unit, StartupFailure> run_thread_with_stack(std::size_t stack_size, const char* name,
                                                   const std::function<std::string()>& body) {
    const auto spawn_failure = [](int code) {
        return err(StartupFailure{
            true, "unable to create thread with 8MiB stack: " + system_error_text(code)});
    };
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return spawn_failure(rc);
    // A setstacksize error is kept in rc, so pthread_create is skipped but the attributes are
    // still destroyed below.
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    ThreadJob job{&body, name, {}};
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, &thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return spawn_failure(rc);
    // Joining before reading job.failure is what lets the job live on this stack frame.
    pthread_join(thread, nullptr);
    if (!job.failure.empty()) {
        return err(StartupFailure{false, "thread '" + std::string(name) +
                                             "' failed: " + job.failure +
                                             "\ncreating the generated configuration failed"});
    }
    return Unit{};
}

void fail_start(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    // std::_Exit need not flush streams and skips exit handlers, so stderr is flushed by hand.
    std::fflush(stderr);
    std::_Exit(kFatalExitCode);
}

std::string app_failed_text(std::string_view cause) {
    return "the application failed to run: " + std::string(cause);
}

}  // namespace vorn::shell
