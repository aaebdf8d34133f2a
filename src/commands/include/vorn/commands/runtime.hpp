#pragma once
// The asynchronous run time of the command layer.
//
// Two pools. A small fixed pool of worker threads runs the handlers: reading arguments,
// writing replies, nothing that waits. An elastic blocking pool runs the blocking bodies: a
// thread per waiting task up to a high cap, so that commands hanging on a silent server never
// hold back others; idle blocking threads retire after a while. Every thread is detached:
// nothing ever joins a hung request, and the process-wide run time is never destroyed.
//
// A handler never waits on a worker: `run_blocking` hands the body to the blocking pool and
// posts the continuation back to the workers once the body has returned.
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vorn/client/result.hpp"

namespace vorn::commands {

// A move-only `void()` callable (std::function needs copyable targets).
class Task {
  public:
    Task() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
    Task(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}

    explicit operator bool() const { return impl_ != nullptr; }
    void operator()() { impl_->call(); }

  private:
    struct Base {
        virtual ~Base() = default;
        virtual void call() = 0;
    };
    template <class F>
    struct Impl final : Base {
        explicit Impl(F&& f) : fn(std::move(f)) {}
        explicit Impl(const F& f) : fn(f) {}
        void call() override { fn(); }
        F fn;
    };
    std::unique_ptr<Base> impl_;
};

struct RuntimeOptions {
    std::size_t workers = 4;
    std::size_t blocking_cap = 512;                         // threads, not tasks
    std::chrono::milliseconds blocking_keep_alive{10'000};  // idle time before a thread retires
};

// A handle on one run time; copies share it. Threads hold the shared state themselves, so a
// run time outlives its last handle until its threads have gone idle (after `shutdown`).
class Runtime {
  public:
    explicit Runtime(RuntimeOptions options = {});

    // Queues a task for the workers. Never fails; a task that throws is dropped (handlers
    // catch their own failures first).
    void spawn(Task task) const;

    // Hands a task to the blocking pool: to an idle thread, else to a new thread while fewer
    // than the cap exist, else queues it for the next thread that becomes free. Returns an
    // empty text, or the reason why no thread could take the task (then the task is dropped
    // unrun and the caller reports the failure).
    std::string spawn_blocking(Task task) const;

    // Threads of the blocking pool that exist now (busy or idle), and the most that ever
    // existed at once.
    std::size_t blocking_threads() const;
    std::size_t blocking_threads_peak() const;
    std::size_t blocking_threads_idle() const;
    std::size_t workers() const;

    // Lets every thread end once it is idle; queued tasks still run. For test run times.
    void shutdown() const;

    struct State;  // opaque; shared by the handles and the threads

  private:
    std::shared_ptr<State> state_;
};

// The process-wide run time, created at first use and never destroyed.
Runtime& runtime();

// The text in place of `{}` in "task failed: {}" for a task that ended in an exception:
// "{task} `{name}` threw an exception", then ": " and the exception's message when it has one
// (task: "blocking task", "handler", ...).
std::string describe_task_failure(std::string_view task, std::string_view name,
                                  std::exception_ptr failure);

template <class T>
using TaskResult = Result<T, std::string>;

// Runs `body` (a callable returning TaskResult<T>) as one blocking task, then `then` (a
// callable taking TaskResult<T>) on a worker with what the body returned, or with
// "task failed: {}" when the body threw or the task could not be started.
template <class Body, class Then>
void run_blocking(std::string task_name, Body body, Then then, const Runtime& rt = runtime()) {
    using R = std::invoke_result_t<Body&>;
    struct Shared {
        std::string name;
        Body body;
        Then then;
        Runtime rt;
    };
    auto shared = std::make_shared<Shared>(
        Shared{std::move(task_name), std::move(body), std::move(then), rt});
    auto deliver = [shared](R outcome) {
        shared->rt.spawn(Task([shared, outcome = std::move(outcome)]() mutable {
            shared->then(std::move(outcome));
        }));
    };
    std::string refused = rt.spawn_blocking(Task([shared, deliver]() {
        R outcome = [&]() -> R {
            try {
                return shared->body();
            } catch (...) {
                return err("task failed: " + describe_task_failure("blocking task", shared->name,
                                                                   std::current_exception()));
            }
        }();
        deliver(std::move(outcome));
    }));
    if (!refused.empty()) {
        deliver(R(err("task failed: blocking task `" + shared->name +
                      "` could not be started: " + refused)));
    }
}

}  // namespace vorn::commands
