#include "vorn/commands/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace vorn::commands {

struct Runtime::State {
    RuntimeOptions options;

    std::mutex mutex;
    bool stopping = false;

    // Workers.
    std::condition_variable work_ready;
    std::deque<Task> work;
    std::size_t workers = 0;

    // Blocking pool.
    std::condition_variable blocking_ready;
    std::deque<Task> blocking;
    std::size_t blocking_threads = 0;
    std::size_t blocking_idle = 0;
    std::size_t blocking_peak = 0;
};

namespace {

void run_guarded(Task& task) {
    try {
        task();
    } catch (...) {
        // A task owns its own failure reporting; the thread carries on.
    }
}

void worker_loop(std::shared_ptr<Runtime::State> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->work_ready.wait(lock, [&] { return state->stopping || !state->work.empty(); });
        if (state->work.empty()) break;  // stopping and drained
        Task task = std::move(state->work.front());
        state->work.pop_front();
        lock.unlock();
        run_guarded(task);
        task = Task();  // release what the task owned before taking the lock again
        lock.lock();
    }
    --state->workers;
}

void blocking_loop(std::shared_ptr<Runtime::State> state, Task first) {
    run_guarded(first);
    first = Task();
    std::unique_lock lock(state->mutex);
    for (;;) {
        if (state->blocking.empty()) {
            if (state->stopping) break;
            ++state->blocking_idle;
            bool woken = state->blocking_ready.wait_for(
                lock, state->options.blocking_keep_alive,
                [&] { return state->stopping || !state->blocking.empty(); });
            --state->blocking_idle;
            if (!woken || state->blocking.empty()) break;  // idle too long, or stopping
        }
        Task task = std::move(state->blocking.front());
        state->blocking.pop_front();
        lock.unlock();
        run_guarded(task);
        task = Task();
        lock.lock();
    }
    --state->blocking_threads;
}

}  // namespace

Runtime::Runtime(RuntimeOptions options) : state_(std::make_shared<Runtime::State>()) {
    state_->options = options;
    state_->options.workers = std::max<std::size_t>(options.workers, 1);
    state_->options.blocking_cap = std::max<std::size_t>(options.blocking_cap, 1);
    std::lock_guard lock(state_->mutex);
    for (std::size_t i = 0; i < state_->options.workers; ++i) {
        try {
            std::thread(worker_loop, state_).detach();
            ++state_->workers;
        } catch (const std::system_error&) {
            break;  // run with the workers we have; with none, spawn falls back (below)
        }
    }
}

void Runtime::spawn(Task task) const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->workers > 0) {
            state_->work.push_back(std::move(task));
            state_->work_ready.notify_one();
            return;
        }
    }
    // No worker thread could ever be started: the blocking pool runs the task instead, so
    // that no call is left hanging.
    (void)spawn_blocking(std::move(task));
}

std::string Runtime::spawn_blocking(Task task) const {
    std::lock_guard lock(state_->mutex);
    state_->blocking.push_back(std::move(task));
    if (state_->blocking.size() <= state_->blocking_idle) {
        state_->blocking_ready.notify_one();
        return {};
    }
    if (state_->blocking_threads >= state_->options.blocking_cap) {
        return {};  // queued: the next thread to become free takes it
    }
    Task first = std::move(state_->blocking.back());
    state_->blocking.pop_back();
    try {
        std::thread(blocking_loop, state_, std::move(first)).detach();
    } catch (const std::system_error& e) {
        // `first` was moved into the failed thread's arguments and is gone with them; the
        // caller reports the failure.
        return e.what();
    }
    ++state_->blocking_threads;
    state_->blocking_peak = std::max(state_->blocking_peak, state_->blocking_threads);
    return {};
}

namespace {

std::size_t read_count(Runtime::State& state, std::size_t Runtime::State::*count) {
    std::lock_guard lock(state.mutex);
    return state.*count;
}

}  // namespace

std::size_t Runtime::blocking_threads() const {
    return read_count(*state_, &State::blocking_threads);
}

std::size_t Runtime::blocking_threads_peak() const {
    return read_count(*state_, &State::blocking_peak);
}

std::size_t Runtime::blocking_threads_idle() const {
    return read_count(*state_, &State::blocking_idle);
}

std::size_t Runtime::workers() const {
    return read_count(*state_, &State::workers);
}

void Runtime::shutdown() const {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->work_ready.notify_all();
    state_->blocking_ready.notify_all();
}

Runtime& runtime() {
    // Deliberately never destroyed: its threads may still wait on a silent server when the
    // process ends, and nothing may wait for them.
    static Runtime* const instance = new Runtime(RuntimeOptions{});
    return *instance;
}

std::string describe_task_failure(std::string_view task, std::string_view name,
                                  std::exception_ptr failure) {
    std::string text(task);
    text += " `";
    text += name;
    text += "` threw an exception";
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        text += ": ";
        text += e.what();
    } catch (...) {
        // no message to give
    }
    return text;
}

}  // namespace vorn::commands
