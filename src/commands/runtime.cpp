#include "vorn/commands/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vorn::commands {

struct Runtime::State {
    RuntimeOptions options;

    std::mutex mutex;
    bool stopping = false;

    // Threads in the worker role, and those of them not running a task. A worker that runs a
    // blocking body itself leaves the role for the body's time (see `hand_over_blocking`).
    // Sleeping workers wait each on its own slot, and the one that went to sleep last is woken
    // first: calls one after another keep to one warm thread (and its caches and memory).
    struct Slot {
        std::condition_variable wake;
        bool woken = false;
    };
    std::vector<Slot*> sleeping;
    std::deque<Task> work;
    std::size_t workers = 0;
    std::size_t workers_idle = 0;
    bool workers_started = false;  // at least one worker thread could be started

    // Blocking pool. `promote` counts idle blocking threads asked to become workers.
    std::condition_variable blocking_ready;
    std::deque<Task> blocking;
    std::size_t blocking_threads = 0;
    std::size_t blocking_idle = 0;
    std::size_t blocking_peak = 0;
    std::size_t promote = 0;

    // Lanes with tasks running or waiting.
    struct Lane {
        std::size_t running = 0;
        std::deque<Task> waiting;
    };
    std::unordered_map<std::string, Lane> lanes;
};

namespace {

// The run time whose worker role the calling thread holds, if any.
thread_local Runtime::State* tl_worker_of = nullptr;

void run_guarded(Task& task) {
    try {
        task();
    } catch (...) {
        // A task owns its own failure reporting; the thread carries on.
    }
}

enum class Role { worker, blocking, done };

void note_blocking_thread(Runtime::State& state) {
    ++state.blocking_threads;
    state.blocking_peak = std::max(state.blocking_peak, state.blocking_threads);
}

// Serves the workers' queue until stopping, or until the thread left the worker role while it
// ran a task. Entered with the lock held and the thread counted as an idle worker.
Role worker_loop(Runtime::State& state, std::unique_lock<std::mutex>& lock) {
    tl_worker_of = &state;
    Runtime::State::Slot slot;
    for (;;) {
        while (state.work.empty() && !state.stopping) {
            slot.woken = false;
            state.sleeping.push_back(&slot);
            slot.wake.wait(lock, [&] { return slot.woken; });  // whoever wakes it unlists it
        }
        --state.workers_idle;
        if (state.work.empty()) {  // stopping and drained
            --state.workers;
            tl_worker_of = nullptr;
            return Role::done;
        }
        Task task = std::move(state.work.front());
        state.work.pop_front();
        lock.unlock();
        run_guarded(task);
        task = Task();  // release what the task owned before taking the lock again
        lock.lock();
        if (tl_worker_of != &state) return Role::blocking;  // now a spare blocking thread
        ++state.workers_idle;
    }
}

// Serves the blocking queue until idle too long or stopping, or until asked to become a
// worker. Entered with the lock held and the thread counted among the blocking threads.
Role blocking_loop(Runtime::State& state, std::unique_lock<std::mutex>& lock) {
    for (;;) {
        if (state.blocking.empty()) {
            if (state.stopping) break;
            ++state.blocking_idle;
            bool woken = state.blocking_ready.wait_for(
                lock, state.options.blocking_keep_alive,
                [&] { return state.stopping || state.promote > 0 || !state.blocking.empty(); });
            --state.blocking_idle;
            if (woken && state.promote > 0 && !state.stopping) {
                // Counted as an idle worker by whoever asked.
                --state.promote;
                --state.blocking_threads;
                return Role::worker;
            }
            if (!woken || state.blocking.empty()) break;  // idle too long, or stopping
        }
        Task task = std::move(state.blocking.front());
        state.blocking.pop_front();
        lock.unlock();
        run_guarded(task);
        task = Task();
        lock.lock();
    }
    --state.blocking_threads;
    return Role::done;
}

// A thread's whole life: it may change roles any number of times without its stack growing.
void thread_main(std::shared_ptr<Runtime::State> state, Role role, Task first) {
    if (first) {
        run_guarded(first);
        first = Task();
    }
    std::unique_lock lock(state->mutex);
    while (role != Role::done) {
        role = role == Role::worker ? worker_loop(*state, lock) : blocking_loop(*state, lock);
    }
}

// Starts a thread in the worker role, counted as an idle worker. Called with the lock held;
// false when no thread could be started.
bool start_worker(const std::shared_ptr<Runtime::State>& state) {
    try {
        std::thread(thread_main, state, Role::worker, Task()).detach();
    } catch (const std::system_error&) {
        return false;
    }
    state->workers_started = true;
    ++state->workers;
    ++state->workers_idle;
    return true;
}

// Makes sure that queued work has a worker to take it while fewer than the configured number
// of threads hold the role: an idle blocking thread is asked to switch, else a thread is
// started. Called with the lock held; false when work waits and no thread could be found.
bool ensure_workers(const std::shared_ptr<Runtime::State>& state) {
    Runtime::State& s = *state;
    while (s.work.size() > s.workers_idle && s.workers < s.options.workers) {
        if (s.blocking_idle > s.promote) {
            ++s.promote;
            s.blocking_ready.notify_all();  // the woken thread that sees `promote` takes it
            ++s.workers;
            ++s.workers_idle;
        } else if (!start_worker(state)) {
            return s.work.size() <= s.workers_idle || s.workers > 0;
        }
    }
    return true;
}

}  // namespace

Runtime::Runtime(RuntimeOptions options) : state_(std::make_shared<Runtime::State>()) {
    state_->options = options;
    state_->options.workers = std::max<std::size_t>(options.workers, 1);
    state_->options.blocking_cap = std::max<std::size_t>(options.blocking_cap, 1);
    std::lock_guard lock(state_->mutex);
    for (std::size_t i = 0; i < state_->options.workers; ++i) {
        // Without a thread, run with the workers we have; with none, spawn falls back (below).
        if (!start_worker(state_)) break;
    }
}

void Runtime::spawn(Task task) const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->workers_started) {
            state_->work.push_back(std::move(task));
            if (!state_->sleeping.empty()) {
                Runtime::State::Slot* slot = state_->sleeping.back();
                state_->sleeping.pop_back();
                slot->woken = true;
                slot->wake.notify_one();
            } else {
                (void)ensure_workers(state_);
            }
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
    if (state_->blocking.size() <=
        state_->blocking_idle - std::min(state_->blocking_idle, state_->promote)) {
        state_->blocking_ready.notify_one();
        return {};
    }
    if (state_->blocking_threads >= state_->options.blocking_cap) {
        return {};  // queued: the next thread to become free takes it
    }
    Task first = std::move(state_->blocking.back());
    state_->blocking.pop_back();
    try {
        std::thread(thread_main, state_, Role::blocking, std::move(first)).detach();
    } catch (const std::system_error& e) {
        // `first` was moved into the failed thread's arguments and is gone with them; the
        // caller reports the failure.
        return e.what();
    }
    note_blocking_thread(*state_);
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

std::string Runtime::hand_over_blocking(Task task, std::string_view lane) const {
    State& s = *state_;
    if (tl_worker_of != &s) return spawn_blocking(std::move(task), lane);
    std::string key(lane);
    {
        std::lock_guard lock(s.mutex);
        bool here = true;
        if (!key.empty()) {
            auto it = s.lanes.find(key);
            if (it != s.lanes.end() &&
                it->second.running >= std::max<std::size_t>(s.options.lane_limit, 1)) {
                it->second.waiting.push_back(std::move(task));
                return {};
            }
        }
        if (s.blocking_threads >= s.options.blocking_cap) {
            here = false;  // the pool is full: the task queues like any other
        } else {
            // This thread leaves the workers for the task's time; another takes the role if
            // work waits for it.
            --s.workers;
            if (!ensure_workers(state_)) {
                ++s.workers;
                here = false;
            }
        }
        if (here) {
            tl_worker_of = nullptr;
            note_blocking_thread(s);
            if (!key.empty()) ++s.lanes[key].running;
        }
    }
    if (tl_worker_of == &s) return spawn_blocking(std::move(task), lane);
    Task run = key.empty() ? std::move(task) : lane_runner(state_, key, std::move(task));
    run_guarded(run);
    run = Task();
    std::lock_guard lock(s.mutex);
    if (s.workers < s.options.workers && !s.stopping) {
        // Back to the workers: the handler that called us returns into the worker loop.
        --s.blocking_threads;
        ++s.workers;
        tl_worker_of = &s;
    }
    // Else this thread stays a blocking thread: the worker loop hands it to the blocking loop
    // once the handler has returned.
    return {};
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

std::size_t Runtime::workers_asleep() const {
    std::lock_guard lock(state_->mutex);
    return state_->sleeping.size();
}

std::size_t Runtime::workers() const {
    return read_count(*state_, &State::workers);
}

void Runtime::shutdown() const {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    for (Runtime::State::Slot* slot : state_->sleeping) {
        slot->woken = true;
        slot->wake.notify_one();
    }
    state_->sleeping.clear();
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
