#include "vorn/commands/runtime.hpp"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "lanes.hpp"

namespace vorn::commands {

// The run time's threads and their roles; its lanes are a class of their own (lanes.hpp).
//
// Every thread of a run time holds one role at a time and changes it only under `mutex`:
//   worker    serves `work` (the handlers); counted in `workers`, and in `workers_idle` while it
//             runs no task (asleep in `sleeping`, or about to look at `work`);
//   blocking  runs a body: one from `blocking`, or the body of the handler it was running as a
//             worker; counted in `blocking_threads`;
//   spare     a blocking thread without a body, waiting on `blocking_ready`; counted in
//             `blocking_threads` and `blocking_idle`. It takes the next queued body, retires
//             after the keep-alive, or is asked to become a worker: `promote` counts the spares
//             asked, which from that moment count among the workers and their idle ones and no
//             longer among the blocking threads, though they wait on with the spares (and still
//             count in `blocking_idle`) until one wakes and takes the role.
//
// Whenever `mutex` is free, these hold (check_invariants asserts them in debug builds):
//   W1 workers <= options.workers, and workers_idle <= workers.
//   W2 sleeping.size() + promote <= workers_idle: each sleeping worker, and each spare asked
//      to become a worker, counts as an idle worker.
//   W3 No worker sleeps while queued work lacks an awake idle worker: `sleeping` is empty, or
//      work.size() + sleeping.size() <= workers_idle.
//   B1 promote <= blocking_idle <= blocking_threads + promote.
//   B2 blocking_threads <= blocking_peak, and blocking_threads <= options.blocking_cap.
//   B3 No queued body is stranded: blocking.size() + promote <= blocking_idle (a spare not
//      asked to become a worker has been woken for each), or blocking_threads ==
//      options.blocking_cap (the pool is full, and each of its threads takes the queue's head
//      when its body is done: none retires or becomes a worker while bodies wait uncovered).
struct Runtime::State {
    explicit State(const RuntimeOptions& o) : options(o), lanes(o.lane_limit) {}

    RuntimeOptions options;

    std::mutex mutex;
    bool stopping = false;

    // Workers. Sleeping workers wait each on its own slot, and the one that went to sleep last
    // is woken first: calls one after another keep to one warm thread (and its caches and
    // memory).
    struct Slot {
        std::condition_variable wake;
        bool woken = false;
    };
    std::vector<Slot*> sleeping;
    std::deque<Task> work;
    std::size_t workers = 0;
    std::size_t workers_idle = 0;
    bool workers_started = false;  // at least one worker thread could be started

    // Blocking pool.
    std::condition_variable blocking_ready;
    std::deque<Task> blocking;
    std::size_t blocking_threads = 0;
    std::size_t blocking_idle = 0;
    std::size_t blocking_peak = 0;
    std::size_t promote = 0;

    // Lanes with tasks running or waiting (their own lock; never taken under `mutex`).
    Lanes lanes;

    // Whether the spares not asked to become workers cover the queued bodies (B3).
    bool blocking_covered() const { return blocking.size() + promote <= blocking_idle; }

    // Asserts W1 to B3; called under `mutex` before each release of it (and so before each
    // wait). Nothing in release builds.
    void check_invariants() const;
};

#ifdef NDEBUG
void Runtime::State::check_invariants() const {}
#else
void Runtime::State::check_invariants() const {
    assert(workers <= options.workers && workers_idle <= workers);                          // W1
    assert(sleeping.size() + promote <= workers_idle);                                      // W2
    assert(sleeping.empty() || work.size() + sleeping.size() <= workers_idle);              // W3
    assert(promote <= blocking_idle && blocking_idle <= blocking_threads + promote);        // B1
    assert(blocking_threads <= blocking_peak && blocking_threads <= options.blocking_cap);  // B2
    assert(blocking_covered() || blocking_threads == options.blocking_cap);                 // B3
}
#endif

namespace {

// Checks the invariants when it goes out of scope: declared after a lock guard, just before
// the mutex is released.
class CheckedOnRelease {
  public:
    explicit CheckedOnRelease(const Runtime::State& state) : state_(state) {}
    ~CheckedOnRelease() { state_.check_invariants(); }
    CheckedOnRelease(const CheckedOnRelease&) = delete;
    CheckedOnRelease& operator=(const CheckedOnRelease&) = delete;

  private:
    const Runtime::State& state_;
};

// The run time whose worker role the calling thread holds, if any.
thread_local Runtime::State* tl_worker_of = nullptr;

void run_guarded(Task& task) {
    try {
        task();
    } catch (...) {
        // A task owns its own failure reporting; the thread carries on.
    }
}

// The reason a task is given up with, for the failure being handled: the run time's
// description of it (a thread that could not start, memory that did not come).
std::string caught_reason() noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        try {
            return e.what();
        } catch (...) {
            return "out of memory";  // short enough to need no memory
        }
    } catch (...) {
        return "unknown error";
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
            state.check_invariants();
            slot.wake.wait(lock, [&] { return slot.woken; });  // whoever wakes it unlists it
        }
        --state.workers_idle;
        if (state.work.empty()) {  // stopping and drained
            --state.workers;
            tl_worker_of = nullptr;
            state.check_invariants();
            return Role::done;
        }
        Task task = std::move(state.work.front());
        state.work.pop_front();
        state.check_invariants();
        lock.unlock();
        run_guarded(task);
        task = Task();  // release what the task owned before taking the lock again
        lock.lock();
        if (tl_worker_of != &state) return Role::blocking;  // it kept the blocking role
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
            state.check_invariants();
            bool woken = state.blocking_ready.wait_for(
                lock, state.options.blocking_keep_alive,
                [&] { return state.stopping || state.promote > 0 || !state.blocking.empty(); });
            --state.blocking_idle;
            if (woken && state.promote > 0) {
                // Counted as an idle worker, and no longer as a blocking thread, by whoever
                // asked. (When stopping, it ends through the worker loop.)
                --state.promote;
                state.check_invariants();
                return Role::worker;
            }
            if (!woken || state.blocking.empty()) break;  // idle too long, or stopping
        }
        Task task = std::move(state.blocking.front());
        state.blocking.pop_front();
        state.check_invariants();
        lock.unlock();
        run_guarded(task);
        task = Task();
        lock.lock();
    }
    --state.blocking_threads;
    state.check_invariants();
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

// A new thread's body: its first role, and the task it runs first (a blocking thread's).
struct ThreadBody {
    std::shared_ptr<Runtime::State> state;
    Role role;
    Task first;

    void operator()() { thread_main(std::move(state), role, std::move(first)); }
    void abandon(std::string_view why) { first.abandon(why); }
};

// Starts a detached thread for `body`, or throws and leaves `body` as it was.
void start_thread(const Runtime::State& state, Task& body) {
    if (state.options.start_thread) {
        state.options.start_thread(body);
        return;
    }
    auto held = std::make_unique<Task>(std::move(body));
    try {
        std::thread([task = held.get()] {
            const std::unique_ptr<Task> owned(task);
            (*owned)();
        }).detach();
    } catch (...) {
        body = std::move(*held);
        throw;
    }
    (void)held.release();  // the thread owns it now
}

// Starts a thread in the worker role, counted as an idle worker. Called with the lock held;
// false when no thread could be started.
bool start_worker(const std::shared_ptr<Runtime::State>& state) {
    try {
        Task body(ThreadBody{state, Role::worker, Task()});
        start_thread(*state, body);
    } catch (...) {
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
        if (s.blocking.size() + s.promote < s.blocking_idle) {
            // A spare that no queued body needs is asked to switch.
            ++s.promote;
            --s.blocking_threads;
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

Runtime::Runtime(RuntimeOptions options) : state_(std::make_shared<Runtime::State>(options)) {
    state_->options.workers = std::max<std::size_t>(options.workers, 1);
    state_->options.blocking_cap = std::max<std::size_t>(options.blocking_cap, 1);
    std::lock_guard lock(state_->mutex);
    const CheckedOnRelease check(*state_);
    for (std::size_t i = 0; i < state_->options.workers; ++i) {
        // Without a thread, run with the workers we have; with none, spawn falls back (below).
        if (!start_worker(state_)) break;
    }
}

void Runtime::spawn(Task task) const {
    {
        std::lock_guard lock(state_->mutex);
        const CheckedOnRelease check(*state_);
        if (state_->workers_started) {
            state_->work.push_back(std::move(task));
            if (!state_->sleeping.empty()) {
                Runtime::State::Slot* slot = state_->sleeping.back();
                state_->sleeping.pop_back();
                slot->woken = true;
                slot->wake.notify_one();
                return;
            }
            if (ensure_workers(state_)) return;
            // Every worker has left for a body of its own and no thread could take the role:
            // the task is taken back, so that it does not wait for one of those bodies to end.
            task = std::move(state_->work.back());
            state_->work.pop_back();
        }
    }
    // No thread holds the worker role, nor could one be started: the blocking pool runs the
    // task instead (or gives it up, and it answers why), so that no call is left hanging.
    (void)spawn_blocking(std::move(task));
}

std::string Runtime::spawn_blocking(Task task) const {
    Task body;
    ThreadBody start{state_, Role::blocking, Task()};
    std::string refused;
    {
        std::lock_guard lock(state_->mutex);
        const CheckedOnRelease check(*state_);
        try {
            // When no memory comes for the queue, `task` keeps the task (and is given up below).
            state_->blocking.push_back(std::move(task));
            if (state_->blocking_covered()) {
                state_->blocking_ready.notify_one();
                return {};
            }
            if (state_->blocking_threads >= state_->options.blocking_cap) {
                return {};  // queued: the next thread to become free takes it
            }
            start.first = std::move(state_->blocking.back());
            state_->blocking.pop_back();
            body = Task(std::move(start));  // when no memory comes, `start` keeps its task
            start_thread(*state_, body);
            note_blocking_thread(*state_);
            return {};
        } catch (...) {
            refused = caught_reason();
        }
    }
    // Told outside the lock: giving a task up settles its call. Whichever holds the task now
    // gives it up; the others are empty.
    task.abandon(refused);
    body.abandon(refused);
    start.first.abandon(refused);
    return refused;
}

namespace {

// A runner of a lane: runs the task that took the lane's place, then the lane's waiting tasks
// one after another on the same thread, until the lane has none left. Abandoned (no thread
// took it), it gives the place up, and the tasks stranded behind it in the lane with it.
// It holds the place from the moment it is made until it has given it up: one destroyed before
// that (a failure on the way to a thread that nobody told it of) gives it up as it goes, so
// that no path leaves the lane a place short.
class LaneRunner {
  public:
    LaneRunner(std::shared_ptr<Runtime::State> state, std::string lane, Task first) noexcept
        : state_(std::move(state)), lane_(std::move(lane)), first_(std::move(first)) {}
    LaneRunner(LaneRunner&& other) noexcept
        : state_(std::move(other.state_)),
          lane_(std::move(other.lane_)),
          first_(std::move(other.first_)),
          holds_place_(std::exchange(other.holds_place_, false)) {}
    LaneRunner& operator=(LaneRunner&&) = delete;
    ~LaneRunner() {
        if (holds_place_) abandon("it was dropped before it ran");
    }

    void operator()() {
        for (Task task = std::move(first_); task; task = state_->lanes.next_or_release(lane_)) {
            run_guarded(task);
            task = Task();  // release what it owned before the next one runs
        }
        holds_place_ = false;  // given up by the last next_or_release
    }
    void abandon(std::string_view why) noexcept {
        holds_place_ = false;
        first_.abandon(why);
        try {
            for (Task& stranded : state_->lanes.release(lane_)) stranded.abandon(why);
        } catch (...) {
            // The lanes' lock could not be taken: there is nothing left to give up with.
        }
    }

  private:
    std::shared_ptr<Runtime::State> state_;
    std::string lane_;
    Task first_;
    bool holds_place_ = true;
};

// `task`, which holds a place in `lane`, as the lane's runner. Should no memory come for it,
// the runner is abandoned (it answers, and gives its place up) before the failure goes on.
// The lane's key is moved in, not copied: nothing may fail between the place being taken and
// the runner that gives it up being made.
Task runner_of(const std::shared_ptr<Runtime::State>& state, std::string lane, Task& task) {
    LaneRunner runner(state, std::move(lane), std::move(task));
    try {
        return Task(std::move(runner));
    } catch (const std::bad_alloc& e) {  // all that making a task can throw
        runner.abandon(e.what());
        throw;
    }
}

// `task` in `lane`, ready to be run: its runner, which holds a place in the lane; or nothing,
// when it waits in the lane. When no memory comes for the lane or the runner, the task is
// given up with the reason, which is returned in `refused`.
Task enter_lane(const std::shared_ptr<Runtime::State>& state, std::string_view lane, Task& task,
                std::string& refused) {
    try {
        std::string key(lane);
        if (!state->lanes.start_or_queue(key, task)) return {};
        return runner_of(state, std::move(key), task);
    } catch (...) {
        refused = caught_reason();
        task.abandon(refused);  // empty if a runner had it: that runner answered already
        return {};
    }
}

}  // namespace

std::string Runtime::spawn_blocking(Task task, std::string_view lane) const {
    if (lane.empty()) return spawn_blocking(std::move(task));
    std::string refused;
    Task run = enter_lane(state_, lane, task, refused);
    if (!run) return refused;  // it waits in its lane, or it was given up
    return spawn_blocking(std::move(run));
}

std::string Runtime::hand_over_blocking(Task task, std::string_view lane) const {
    State& s = *state_;
    if (tl_worker_of != &s) return spawn_blocking(std::move(task), lane);
    std::string refused;
    Task run = lane.empty() ? std::move(task) : enter_lane(state_, lane, task, refused);
    if (!run) return refused;
    {
        std::lock_guard lock(s.mutex);
        const CheckedOnRelease check(s);
        bool here = true;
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
        }
    }
    if (tl_worker_of == &s) return spawn_blocking(std::move(run));  // its lane place is held
    run_guarded(run);
    run = Task();
    std::lock_guard lock(s.mutex);
    const CheckedOnRelease check(s);
    if (s.workers < s.options.workers && !s.stopping && s.blocking_covered()) {
        // Back to the workers: the handler that called us returns into the worker loop.
        --s.blocking_threads;
        ++s.workers;
        tl_worker_of = &s;
    }
    // Else this thread stays a blocking thread (the workers are complete, or bodies wait that
    // no idle thread was woken for): the worker loop hands it to the blocking loop once the
    // handler has returned.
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

std::size_t Runtime::lane_running(std::string_view lane) const {
    return state_->lanes.running(lane);
}

std::size_t Runtime::lane_waiting(std::string_view lane) const {
    return state_->lanes.waiting(lane);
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
    const CheckedOnRelease check(*state_);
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

std::string task_not_started(std::string_view task, std::string_view name, std::string_view why) {
    std::string text = "task failed: ";
    text += task;
    text += " `";
    text += name;
    text += "` could not be started: ";
    text += why;
    return text;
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
