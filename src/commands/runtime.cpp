#include "vorn/commands/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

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

    // Lanes with tasks running or waiting.
    struct Lane {
        std::size_t running = 0;
        std::deque<Task> waiting;
    };
    std::unordered_map<std::string, Lane> lanes;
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

// Runs the lane's task, then the lane's waiting tasks one after another on the same thread,
// until the lane has none left.
Task lane_runner(std::shared_ptr<Runtime::State> state, std::string lane, Task first) {
    return Task(
        [state = std::move(state), lane = std::move(lane), first = std::move(first)]() mutable {
            Task task = std::move(first);
            for (;;) {
                run_guarded(task);
                task = Task();
                std::lock_guard lock(state->mutex);
                auto it = state->lanes.find(lane);
                if (it == state->lanes.end()) return;
                Runtime::State::Lane& l = it->second;
                if (l.waiting.empty()) {
                    if (--l.running == 0) state->lanes.erase(it);
                    return;
                }
                task = std::move(l.waiting.front());
                l.waiting.pop_front();
            }
        });
}

}  // namespace

std::string Runtime::spawn_blocking(Task task, std::string_view lane) const {
    if (lane.empty()) return spawn_blocking(std::move(task));
    std::string key(lane);
    {
        std::lock_guard lock(state_->mutex);
        Runtime::State::Lane& l = state_->lanes[key];
        if (l.running >= std::max<std::size_t>(state_->options.lane_limit, 1)) {
            l.waiting.push_back(std::move(task));
            return {};
        }
        ++l.running;
    }
    std::string refused = spawn_blocking(lane_runner(state_, key, std::move(task)));
    if (!refused.empty()) {
        // This task is gone (its caller reports it); the lane gives up its place.
        std::deque<Task> dropped;
        {
            std::lock_guard lock(state_->mutex);
            auto it = state_->lanes.find(key);
            if (it != state_->lanes.end() && --it->second.running == 0) {
                dropped = std::move(it->second.waiting);  // their replies report the drop
                state_->lanes.erase(it);
            }
        }
    }
    return refused;
}

namespace {

std::size_t lane_count(Runtime::State& state, std::string_view lane, bool running) {
    std::lock_guard lock(state.mutex);
    auto it = state.lanes.find(std::string(lane));
    if (it == state.lanes.end()) return 0;
    return running ? it->second.running : it->second.waiting.size();
}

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

std::size_t Runtime::lane_running(std::string_view lane) const {
    return lane_count(*state_, lane, true);
}

std::size_t Runtime::lane_waiting(std::string_view lane) const {
    return lane_count(*state_, lane, false);
}

std::string_view server_lane(std::string_view server) {
    while (!server.empty() && server.back() == '/') server.remove_suffix(1);
    return server;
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
