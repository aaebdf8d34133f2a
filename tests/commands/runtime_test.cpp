// The run time: workers never wait on blocking work, the blocking pool grows with the number
// of waiting tasks and shrinks when idle, and a body that throws settles as "task failed: {}".
#include "vorn/commands/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "allocation_watch.hpp"

using vorn::base::err;

namespace vorn::commands {
namespace {

using namespace std::chrono_literals;

// Generous: only a broken run time comes near it.
constexpr auto kPatience = 30s;

// A latch that the tests open by hand.
class Gate {
  public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait(std::chrono::milliseconds limit = kPatience) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A run time of its own per test, shut down (never joined) at the end.
class RuntimeTest : public ::testing::Test {
  public:
    ~RuntimeTest() override {
        for (auto& rt : made_) rt.shutdown();
    }

  protected:
    Runtime make(std::size_t workers, std::chrono::milliseconds keep_alive = 10s) {
        Runtime rt(RuntimeOptions{workers, 512, keep_alive});
        made_.push_back(rt);
        return rt;
    }

  private:
    std::vector<Runtime> made_;
};

TEST_F(RuntimeTest, BlockingTasksBeyondTheWorkerCountRunAtOnce) {
    // Every task waits until all of them are running: this finishes only if the pool gives
    // each waiting task its own thread.
    Runtime rt = make(2);
    constexpr int kTasks = 24;
    std::atomic<int> running{0};
    Gate all_running;
    std::atomic<int> done{0};
    Gate finished;
    for (int i = 0; i < kTasks; ++i) {
        auto refused = rt.spawn_blocking(Task([&] {
            if (++running == kTasks) all_running.open();
            all_running.wait();
            if (++done == kTasks) finished.open();
        }));
        EXPECT_EQ(refused, "");
    }
    EXPECT_TRUE(finished.wait());
    all_running.open();  // lets the tasks end even if the pool failed to start them all
    EXPECT_GE(rt.blocking_threads_peak(), static_cast<std::size_t>(kTasks));
}

TEST_F(RuntimeTest, WaitingHandlersDoNotHoldTheWorkers) {
    // One worker; many handlers wait on blocking bodies that hang until released. A task
    // posted to the worker afterwards still runs while they all wait.
    Runtime rt = make(1);
    Gate release;
    std::atomic<int> continued{0};
    Gate all_continued;
    constexpr int kHanging = 8;
    for (int i = 0; i < kHanging; ++i) {
        rt.spawn(Task([&, rt] {
            run_blocking(
                "hanging",
                [&]() -> TaskResult<int> {
                    release.wait();
                    return 1;
                },
                [&](TaskResult<int>) {
                    if (++continued == kHanging) all_continued.open();
                },
                rt);
        }));
    }
    Gate fast_ran;
    rt.spawn(Task([&] { fast_ran.open(); }));
    EXPECT_TRUE(fast_ran.wait());
    EXPECT_EQ(continued.load(), 0);
    release.open();
    EXPECT_TRUE(all_continued.wait());
}

// The answer is settled where the body finished: no hop back to a worker in between.
TEST_F(RuntimeTest, TheContinuationRunsWhereTheBodyFinishedWithItsResult) {
    Runtime rt = make(1);
    std::promise<std::thread::id> worker_id;
    rt.spawn(Task([&] { worker_id.set_value(std::this_thread::get_id()); }));
    const auto worker = worker_id.get_future().get();

    std::thread::id body_thread;
    std::promise<std::pair<std::string, std::thread::id>> seen;
    run_blocking(
        "answer",
        [&]() -> TaskResult<std::string> {
            body_thread = std::this_thread::get_id();
            return std::string("42");
        },
        [&](TaskResult<std::string> r) {
            seen.set_value({r ? r.value() : "error: " + r.error(), std::this_thread::get_id()});
        },
        rt);
    auto [value, thread] = seen.get_future().get();
    EXPECT_EQ(value, "42");
    EXPECT_EQ(thread, body_thread);
    EXPECT_NE(thread, worker);
}

// A handler's body runs on the handler's own thread, which leaves the workers meanwhile: the
// next handler still runs with one worker configured, and a thread left spare afterwards
// takes the worker role the next time one is needed instead of a new thread being started.
TEST_F(RuntimeTest, AHandlersBodyRunsOnItsThreadWhileAnotherTakesTheWorkerRole) {
    Runtime rt = make(1);
    auto hang_in_handler = [&](Gate& release, std::promise<std::thread::id>& handler,
                               std::promise<std::thread::id>& body, Gate& settled) {
        rt.spawn(Task([&, rt] {
            handler.set_value(std::this_thread::get_id());
            run_blocking(
                "hanging",
                [&]() -> TaskResult<int> {
                    body.set_value(std::this_thread::get_id());
                    release.wait();
                    return 1;
                },
                [&](TaskResult<int>) { settled.open(); }, rt);
        }));
    };
    auto thread_of_next_handler = [&] {
        std::promise<std::thread::id> ran;
        rt.spawn(Task([&] { ran.set_value(std::this_thread::get_id()); }));
        auto f = ran.get_future();
        EXPECT_EQ(f.wait_for(kPatience), std::future_status::ready);
        return f.get();
    };

    Gate release_first, first_settled;
    std::promise<std::thread::id> first_handler, first_body;
    hang_in_handler(release_first, first_handler, first_body, first_settled);
    const auto original = first_handler.get_future().get();
    EXPECT_EQ(first_body.get_future().get(), original);
    const auto replacement = thread_of_next_handler();  // runs while the body still waits
    EXPECT_NE(replacement, original);
    release_first.open();
    EXPECT_TRUE(first_settled.wait());

    // The original thread is now a spare blocking thread; the worker role is the replacement's.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (rt.blocking_threads_idle() != 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(rt.workers(), 1u);
    EXPECT_EQ(rt.blocking_threads_idle(), 1u);

    Gate release_second, second_settled;
    std::promise<std::thread::id> second_handler, second_body;
    hang_in_handler(release_second, second_handler, second_body, second_settled);
    EXPECT_EQ(second_handler.get_future().get(), replacement);
    EXPECT_EQ(second_body.get_future().get(), replacement);
    EXPECT_EQ(thread_of_next_handler(), original);  // the spare thread, not a new one
    release_second.open();
    EXPECT_TRUE(second_settled.wait());
}

// Calls one after another keep to the worker that went to sleep last, and its warm caches.
TEST_F(RuntimeTest, TasksOneAfterAnotherRunOnOneWorker) {
    Runtime rt = make(4);
    std::set<std::thread::id> threads;
    for (int i = 0; i < 6; ++i) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (rt.workers_asleep() != 4 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        std::promise<std::thread::id> ran;
        rt.spawn(Task([&] { ran.set_value(std::this_thread::get_id()); }));
        threads.insert(ran.get_future().get());
    }
    EXPECT_EQ(threads.size(), 1u);
}

// A lane runs at most its limit of tasks at once and queues the rest; a waiting task of one
// lane never waits for another lane, nor for the pool.
TEST_F(RuntimeTest, ALaneQueuesBeyondItsLimitAndHoldsBackNoOtherLane) {
    Runtime rt(RuntimeOptions{1, 8, 10s, 3});
    Gate release;
    std::atomic<int> ran{0};
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(rt.spawn_blocking(Task([&] {
                                        ++ran;
                                        release.wait();
                                    }),
                                    "https://a"),
                  "");
    }
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (ran.load() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(rt.lane_running("https://a"), 3u);
    EXPECT_EQ(rt.lane_waiting("https://a"), 7u);

    Gate other;
    ASSERT_EQ(rt.spawn_blocking(Task([&] { other.open(); }), "https://b"), "");
    EXPECT_TRUE(other.wait());
    Gate unlaned;
    ASSERT_EQ(rt.spawn_blocking(Task([&] { unlaned.open(); })), "");
    EXPECT_TRUE(unlaned.wait());
    EXPECT_EQ(ran.load(), 3);

    release.open();
    while (rt.lane_running("https://a") > 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(ran.load(), 10);
    EXPECT_EQ(rt.lane_waiting("https://a"), 0u);
    EXPECT_LE(rt.blocking_threads_peak(), 5u);  // three of lane a, b's and the unlaned one
    rt.shutdown();
}

// A handler's thread whose body is done does not go back to the workers while a body waits in
// a full pool with no spare woken for it: it takes that body itself. (Otherwise the body would
// wait until another body of the pool ended, here never.)
TEST_F(RuntimeTest, ABodyQueuedInAFullPoolRunsOnTheThreadOfAHandlerWhoseBodyEnded) {
    Runtime rt(RuntimeOptions{1, 2, 10s});
    Gate handler_waits, release_handler, handler_settled;
    rt.spawn(Task([&, rt] {
        run_blocking(
            "handler body",
            [&]() -> TaskResult<int> {
                handler_waits.open();
                release_handler.wait();
                return 1;
            },
            [&](TaskResult<int>) { handler_settled.open(); }, rt);
    }));
    ASSERT_TRUE(handler_waits.wait());

    // The second thread of the pool waits for the queued body; the pool is then full.
    Gate waiter_runs, queued_ran, waiter_done;
    auto waiter = [&] {
        waiter_runs.open();
        queued_ran.wait(2 * kPatience);
        waiter_done.open();
    };
    ASSERT_EQ(rt.spawn_blocking(Task(waiter)), "");
    ASSERT_TRUE(waiter_runs.wait());
    ASSERT_EQ(rt.spawn_blocking(Task([&] { queued_ran.open(); })), "");

    release_handler.open();
    EXPECT_TRUE(handler_settled.wait());
    EXPECT_TRUE(queued_ran.wait());
    queued_ran.open();  // lets the waiter end even if the queued body never ran
    EXPECT_TRUE(waiter_done.wait());

    // The worker role it left is taken again when work comes.
    Gate next_ran;
    rt.spawn(Task([&] { next_ran.open(); }));
    EXPECT_TRUE(next_ran.wait());
    rt.shutdown();
}

// Handlers and bodies in flight at once on a small run time whose spare threads retire almost
// at once: threads change roles all the time, and every task still runs. (In debug builds the
// run time asserts its counters at every change.)
TEST_F(RuntimeTest, EveryTaskRunsWhileThreadsChangeRolesUnderLoad) {
    Runtime rt(RuntimeOptions{2, 4, 1ms});
    constexpr int kRounds = 1000;
    std::atomic<int> settled{0};
    std::atomic<int> bodies{0};
    Gate all_done;
    auto one_done = [&] {
        if (++settled == 2 * kRounds) all_done.open();
    };
    for (int i = 0; i < kRounds; ++i) {
        rt.spawn(Task([&, rt, i] {
            run_blocking(
                "body",
                [&, i]() -> TaskResult<int> {
                    if (i % 7 == 0) std::this_thread::sleep_for(1ms);
                    return i;
                },
                [&](TaskResult<int> r) {
                    if (r) one_done();
                },
                rt, i % 3 == 0 ? "https://a" : "");
        }));
        ASSERT_EQ(rt.spawn_blocking(Task([&] {
            ++bodies;
            one_done();
        })),
                  "");
        if (i % 50 == 0) std::this_thread::sleep_for(2ms);  // lets spares retire or switch
    }
    EXPECT_TRUE(all_done.wait());
    EXPECT_EQ(bodies.load(), kRounds);
    EXPECT_LE(rt.workers(), 2u);
    rt.shutdown();
}

TEST_F(RuntimeTest, ABodyThatThrowsFailsOnlyItsOwnTask) {
    Runtime rt = make(2);
    struct Case {
        std::function<TaskResult<int>()> body;
        std::string expected;
    } cases[] = {
        {[]() -> TaskResult<int> { throw std::runtime_error("cache lock lost"); },
         "task failed: blocking task `list_users_blocking` threw an exception: cache lock lost"},
        {[]() -> TaskResult<int> { throw 7; },
         "task failed: blocking task `list_users_blocking` threw an exception"},
        {[]() -> TaskResult<int> { return err(std::string("server error 500: boom")); },
         "server error 500: boom"},
    };
    for (auto& c : cases) {
        std::promise<std::string> got;
        run_blocking(
            "list_users_blocking", c.body,
            [&](TaskResult<int> r) { got.set_value(r ? "ok" : r.error()); }, rt);
        EXPECT_EQ(got.get_future().get(), c.expected);
    }
    // The pool is still there for the next task.
    std::promise<int> next;
    run_blocking(
        "after", []() -> TaskResult<int> { return 5; },
        [&](TaskResult<int> r) { next.set_value(r ? r.value() : -1); }, rt);
    EXPECT_EQ(next.get_future().get(), 5);
}

// A task for which no thread can be started answers "task failed: {}" with the reason, and so
// does every task that waited behind it in its lane; the run time goes on once threads start
// again.
TEST_F(RuntimeTest, ATaskThatGetsNoThreadAndTheTasksQueuedBehindItEachAnswerOnce) {
    std::atomic<bool> failing{false};
    Gate start_entered, start_fails;
    RuntimeOptions options{1, 8, 10s, 1};
    options.start_thread = [&](Task& body) {
        if (failing.exchange(false)) {
            start_entered.open();
            start_fails.wait();  // while the next tasks queue behind it in its lane
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        std::thread(std::move(body)).detach();
    };
    Runtime rt(options);
    failing = true;

    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> answers;
    auto run = [&](const std::string& name) {
        run_blocking(
            name, []() -> TaskResult<int> { return 1; },
            [&, name](TaskResult<int> r) {
                std::lock_guard lock(mutex);
                answers[name].push_back(r ? "ok" : r.error());
            },
            rt, "https://a");
    };
    std::thread first([&] { run("first"); });
    ASSERT_TRUE(start_entered.wait());
    run("second");
    run("third");
    EXPECT_EQ(rt.lane_waiting("https://a"), 2u);
    start_fails.open();
    first.join();

    for (const char* name : {"first", "second", "third"}) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(answers[name],
                  std::vector<std::string>{"task failed: blocking task `" + std::string(name) +
                                           "` could not be started: Resource "
                                           "temporarily unavailable"})
            << name;
    }
    EXPECT_EQ(rt.lane_running("https://a"), 0u);
    EXPECT_EQ(rt.lane_waiting("https://a"), 0u);

    std::promise<std::string> next;
    run_blocking(
        "next", []() -> TaskResult<int> { return 2; },
        [&](TaskResult<int> r) { next.set_value(r ? "ok" : r.error()); }, rt, "https://a");
    EXPECT_EQ(next.get_future().get(), "ok");
    rt.shutdown();
}

// A lane's place is given back on every path. Wherever memory runs out on the way from a lane
// task to a thread (the lane's entry, the runner, its place in the pool's queue, the thread's
// body), the task runs or answers once, nothing is thrown at the caller, and the lane's next
// task still runs. The pool's queue is filled to every length across two of its blocks first,
// so that the queue's own allocation is among those that fail. The "threads" are bodies the
// test keeps and runs itself, one after another on this thread.
TEST_F(RuntimeTest, ALanesPlaceIsGivenBackWhereverMemoryRunsOutOnTheWayToAThread) {
    struct Counts {
        int ran = 0;
        int given_up = 0;
        std::string why;  // reserved: recording the reason must not allocate
    };
    struct Probe {
        Counts* counts;
        void operator()() const { ++counts->ran; }
        void abandon(std::string_view why) const {
            ++counts->given_up;
            counts->why.assign(why);
        }
    };
    constexpr std::string_view kLane = "L";
    std::size_t failures = 0;
    for (std::size_t queued = 0; queued <= 140; ++queued) {
        bool past_the_last = false;  // the call made fewer allocations than that
        for (std::size_t run_out_at = 1; !past_the_last && !HasFailure(); ++run_out_at) {
            ASSERT_LT(run_out_at, 100u) << "the call makes no end of allocations";
            std::vector<Task> threads;
            threads.reserve(4);
            bool may_start = false;  // the run time's workers get no thread
            RuntimeOptions options{1, 1, 0ms, 1};
            options.start_thread = [&](Task& body) {
                if (!may_start) {
                    throw std::system_error(
                        std::make_error_code(std::errc::resource_unavailable_try_again));
                }
                threads.push_back(std::move(body));
            };
            Runtime rt(options);
            may_start = true;
            // The pool's one thread, and tasks queued for it.
            int fillers = 0;
            for (std::size_t i = 0; i < queued; ++i) {
                ASSERT_EQ(rt.spawn_blocking(Task([&] { ++fillers; })), "");
            }
            Counts probe, next;
            probe.why.reserve(64);
            next.why.reserve(64);
            std::string refused;
            Task task(Probe{&probe});
            const auto watch = test::watched(
                [&] { EXPECT_NO_THROW(refused = rt.spawn_blocking(std::move(task), kLane)); },
                run_out_at);
            past_the_last = watch.count < run_out_at;
            EXPECT_EQ(rt.spawn_blocking(Task(Probe{&next}), kLane), "");
            for (std::size_t i = 0; i < threads.size(); ++i) threads[i]();  // may add threads

            SCOPED_TRACE(testing::Message()
                         << queued << " queued, memory run out at allocation " << run_out_at);
            EXPECT_EQ(probe.ran + probe.given_up, 1);
            if (probe.given_up == 1) {
                ++failures;
                EXPECT_EQ(refused, probe.why);
                EXPECT_EQ(probe.why, "std::bad_alloc");
            }
            EXPECT_EQ(next.ran, 1) << "the lane's next task runs";
            EXPECT_EQ(fillers, static_cast<int>(queued));
            EXPECT_EQ(rt.lane_running(kLane), 0u);
            EXPECT_EQ(rt.lane_waiting(kLane), 0u);
            rt.shutdown();
        }
        if (HasFailure()) break;
    }
    EXPECT_GT(failures, 0u);
}

// A handler whose worker role nobody holds (the one worker left for a body that hangs) and
// for which no thread can be started answers at once with the reason: it does not wait for
// the hung body to end and give the role back.
TEST_F(RuntimeTest, AHandlerThatFindsNoWorkerAndGetsNoThreadAnswersAtOnce) {
    std::atomic<bool> failing{false};
    RuntimeOptions options{1, 8, 10s};
    options.start_thread = [&](Task& body) {
        if (failing) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        std::thread(std::move(body)).detach();
    };
    Runtime rt(options);

    Gate release, hung_settled;
    std::promise<void> hanging;
    rt.spawn(Task([&, rt] {
        run_blocking(
            "hanging",
            [&]() -> TaskResult<int> {
                hanging.set_value();
                release.wait();
                return 1;
            },
            [&](TaskResult<int>) { hung_settled.open(); }, rt);
    }));
    hanging.get_future().wait();
    EXPECT_EQ(rt.workers(), 0u);  // the worker left for the body, and no work wanted another
    failing = true;

    struct Handler {
        std::shared_ptr<std::promise<std::string>> answer;
        void operator()() const { answer->set_value("ran"); }
        void abandon(std::string_view why) const { answer->set_value(std::string(why)); }
    };
    auto answer = std::make_shared<std::promise<std::string>>();
    auto answered = answer->get_future();
    rt.spawn(Task(Handler{answer}));
    ASSERT_EQ(answered.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answered.get(), "Resource temporarily unavailable");

    failing = false;
    release.open();
    EXPECT_TRUE(hung_settled.wait());
    rt.shutdown();
}

TEST_F(RuntimeTest, IdleBlockingThreadsRetire) {
    Runtime rt = make(1, 50ms);
    constexpr int kTasks = 6;
    std::atomic<int> running{0};
    Gate all_running;
    std::atomic<int> done{0};
    Gate finished;
    for (int i = 0; i < kTasks; ++i) {
        rt.spawn_blocking(Task([&] {
            if (++running == kTasks) all_running.open();
            all_running.wait();
            if (++done == kTasks) finished.open();
        }));
    }
    EXPECT_TRUE(finished.wait());
    all_running.open();
    finished.wait();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (rt.blocking_threads() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(rt.blocking_threads(), 0u);

    // A retired pool grows again on demand.
    std::promise<int> again;
    rt.spawn_blocking(Task([&] { again.set_value(1); }));
    EXPECT_EQ(again.get_future().get(), 1);
}

TEST_F(RuntimeTest, AnIdleThreadIsReusedRatherThanANewOneStarted) {
    Runtime rt = make(1);
    for (int i = 0; i < 5; ++i) {
        std::promise<void> ran;
        rt.spawn_blocking(Task([&] { ran.set_value(); }));
        ran.get_future().get();
        // Let the thread get back to waiting before the next task arrives.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            if (rt.blocking_threads_idle() == 1) break;
        }
    }
    EXPECT_EQ(rt.blocking_threads_peak(), 1u);
}

}  // namespace
}  // namespace vorn::commands
