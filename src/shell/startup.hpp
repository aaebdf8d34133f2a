#pragma once
// What start-up adds between run_shell and the window: the configuration is built on a thread
// of its own, with a stack of a fixed size whatever the main thread's limit is, and a failure
// there or before the main loop runs ends the process with kFatalExitCode and its text on
// standard error.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vorn/base/result.hpp"

namespace vorn::shell {

inline constexpr const char* kStartupThreadName = "vorn-config";
inline constexpr int kFatalExitCode = 101;

struct StartupFailure {
    bool spawn_failed = false;  // the thread could not be created
    std::string text;           // the line(s) to write to standard error
};

// Writes `text` and a line feed to standard error and ends the process with kFatalExitCode.
[[noreturn]] void fail_start(std::string_view text);

// "the application failed to run: {}"
std::string app_failed_text(std::string_view cause);

// Runs `body` on a new thread as run_on_startup_thread does; `body` answers its failure text,
// empty for success.
base::Result<base::Unit, StartupFailure> run_thread_with_stack(
    std::size_t stack_size, const char* name, const std::function<std::string()>& body);

// Runs `body` on a new thread with the given stack size and name, waits for it without a time
// limit and returns its result. An exception escaping the body counts as its failure.
// Texts: "unable to create thread with 8MiB stack: {}" (the system's error) when the thread
// cannot be created; for a failure of the body, "thread '{name}' failed: {}" and, on the next
// line, "creating the generated configuration failed".
template <class T>
base::Result<T, StartupFailure> run_on_startup_thread(std::size_t stack_size,
                                                      std::function<base::Result<T>()> body) {
    std::optional<base::Result<T>> outcome;
    auto ran = run_thread_with_stack(stack_size, kStartupThreadName, [&]() -> std::string {
        outcome.emplace(body());
        if (outcome->ok()) return std::string();
        return outcome->error().empty() ? std::string("unknown error") : outcome->error();
    });
    if (!ran.ok()) return base::err(std::move(ran).error());
    return std::move(*outcome).value();
}

}  // namespace vorn::shell
