#pragma once
// The asynchronous run time of the command layer.
//
// Two pools. A small fixed pool of worker threads runs the handlers: reading arguments,
// writing replies, nothing that waits. An elastic blocking pool runs the blocking bodies: a
// thread per waiting task up to a high cap, so that commands hanging on a silent server never
// hold back others; idle blocking threads retire after a while. Every thread is detached:
// nothing ever joins a hung request, and the process-wide run time is never destroyed.
//
// A handler never holds a worker while its body waits: `run_blocking` moves the handler's own
// thread from the workers to the blocking pool for the body's time (an idle thread or a new one
// takes over the worker role when work waits), and the continuation runs where the body
// finished. A call thus wakes one thread, the worker that takes it.
//
// The threads' roles, and the relations between their counters that hold whenever the run
// time's lock is free, are written down in runtime.cpp; debug builds assert them at every
// change.
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vorn/base/result.hpp"

namespace vorn::commands {

// A move-only `void()` callable (std::function needs copyable targets). A task that may never
// run (no thread could be started for it) is given up through `abandon`: a callable with a
// member `abandon(std::string_view why)` answers for itself there (a call settles with the
// failure); any other is dropped.
class Task {
  public:
    Task() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
    Task(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}

    explicit operator bool() const { return impl_ != nullptr; }
    void operator()() { impl_->call(); }

    // Gives the task up unrun, telling it why; the task is empty afterwards. Nothing escapes.
    void abandon(std::string_view why) noexcept {
        if (!impl_) return;
        try {
            impl_->abandon(why);
        } catch (...) {
            // It had its one chance to answer.
        }
        impl_.reset();
    }

  private:
    struct Base {
        virtual ~Base() = default;
        virtual void call() = 0;
        virtual void abandon(std::string_view why) = 0;
    };
    template <class F>
    struct Impl final : Base {
        explicit Impl(F&& f) : fn(std::move(f)) {}
        explicit Impl(const F& f) : fn(f) {}
        void call() override { fn(); }
        void abandon([[maybe_unused]] std::string_view why) override {
            if constexpr (requires { fn.abandon(why); }) fn.abandon(why);
        }
        F fn;
    };
    std::unique_ptr<Base> impl_;
};

struct RuntimeOptions {
    std::size_t workers = 4;
    std::size_t blocking_cap = 512;                         // threads, not tasks
    std::chrono::milliseconds blocking_keep_alive{10'000};  // idle time before a thread retires
    // Blocking tasks of one lane (the handlers give each server a lane per kind of call) that
    // run at once; the lane's further tasks wait in the lane's own queue. So one silent server
    // holds at most this many threads per lane, and never fills the pool's cap for the calls
    // to other servers.
    std::size_t lane_limit = 16;
    // Starts a detached thread that runs `body`, or throws (leaving `body` as it was) when no
    // thread can be started. Empty: std::thread. (Tests make it fail.)
    std::function<void(Task& body)> start_thread = nullptr;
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
    // empty text, or the reason why no thread could take the task (none could be started, or
    // no memory came for its place in the queue): the task has then been abandoned with that
    // reason (see Task). Never throws.
    std::string spawn_blocking(Task task) const;

    // The same within a lane: runs the task at once while fewer than `lane_limit` tasks of the
    // lane run, else queues it behind them in the lane (a lane's thread takes its next waiting
    // task itself). An empty lane is no lane: the task goes straight to the pool. When no
    // thread could take the task, it is abandoned, and so is every task that waited behind it
    // in a lane that then runs nothing; its place in the lane is given up on every path.
    std::string spawn_blocking(Task task, std::string_view lane) const;

    // The same, called from a handler as its last step: on a worker of this run time the
    // calling thread runs the task itself, leaving the workers for the task's time (an idle
    // thread or a new one takes its place if work waits), so the task starts without waking
    // any other thread. Elsewhere, or when the lane or the pool is full, as `spawn_blocking`.
    std::string hand_over_blocking(Task task, std::string_view lane) const;

    // Tasks of a lane that run now, and that wait in it.
    std::size_t lane_running(std::string_view lane) const;
    std::size_t lane_waiting(std::string_view lane) const;

    // Threads of the blocking pool now (running a body, or idle; an idle one asked to become
    // a worker counts no longer), and the most there ever were at once; and the idle ones.
    std::size_t blocking_threads() const;
    std::size_t blocking_threads_peak() const;
    std::size_t blocking_threads_idle() const;
    std::size_t workers() const;
    // Workers asleep waiting for work.
    std::size_t workers_asleep() const;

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

// "task failed: {}" for a task that no thread could be started for: "{task} `{name}` could not
// be started: " and the run time's reason.
std::string task_not_started(std::string_view task, std::string_view name, std::string_view why);

template <class T>
using TaskResult = base::Result<T, std::string>;

// Runs `body` (a callable returning TaskResult<T>) as one blocking task in `lane`, then `then`
// (a callable taking TaskResult<T>) exactly once: with what the body returned, or with "task
// failed: {}" when the body threw or the task could not be started. `then` runs where the body
// finished, on its blocking thread: the answer moves to another thread only where its receiver
// needs it (the shell's main loop), never to a worker in between. (When the task is abandoned,
// `then` runs on the thread that gave it up.)
template <class Body, class Then>
void run_blocking(std::string task_name, Body body, Then then, const Runtime& rt = runtime(),
                  std::string_view lane = {}) {
    using R = std::invoke_result_t<Body&>;
    struct Blocking {
        std::string name;
        Body body;
        Then then;

        void operator()() {
            R outcome = [&]() -> R {
                try {
                    return body();
                } catch (...) {
                    return base::err(
                        "task failed: " +
                        describe_task_failure("blocking task", name, std::current_exception()));
                }
            }();
            then(std::move(outcome));
        }
        void abandon(std::string_view why) {
            then(R(base::err(task_not_started("blocking task", name, why))));
        }
    };
    // A task that gets no thread has been abandoned, and so answered, when this returns.
    (void)rt.hand_over_blocking(
        Task(Blocking{std::move(task_name), std::move(body), std::move(then)}), lane);
}

}  // namespace vorn::commands
